// NMF, FastICA, FactorAnalysis, LatentDirichletAllocation and
// DictionaryLearning, driven by bench_ml_latent.py, which writes the rows
// (float64, row-major) and sets, per benchmark, QUORVEL_ML_<NAME>_X and
// QUORVEL_ML_<NAME>_SHAPE ("rows cols k"). Before timing, each saves what the
// script checks against the peer under QUORVEL_ML_OUT.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ml/decomposition/decomposition.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::decomposition;


// Times five latent-factor models, each on its own matrix and component count k. Every benchmark
// makes one untimed run that is unwrapped first, then repeats the same call under the timer. What
// the first run leaves behind differs: NMF and factor analysis save a quality figure with the
// iteration count, and ICA saves its recovered signals. The last two save nothing, so their first
// run serves only to check the result.
void BM_NmfFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("NMF");
  // A zero tolerance leaves convergence as little room as possible to end the fit early, so the
  // time reflects up to 200 iterations of work. The count saved below shows how many really ran.
  const NMF config{.random_state = 0, .n_components = in.k, .max_iter = 200, .tol = 0.0};
  const auto fitted = checked(NMF::fit(config, in.x));
  save("NMF", std::vector<double>{fitted.reconstruction_err, static_cast<double>(fitted.n_iter)});
  for (auto _ : state) benchmark::DoNotOptimize(NMF::fit(config, in.x));
}

void BM_FastIcaFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("ICA");
  const FastICA config{.n_components = in.k, .random_state = 0, .max_iter = 200, .tol = 1e-4};
  const auto fitted = checked(FastICA::fit(config, in.x));
  // The transform is run only for this output and is not timed. ICA recovers signals up to order
  // and sign, so a column may match the peer's only after being swapped or negated.
  save("ICA", checked(FastICA::transform(fitted, in.x)).values());
  for (auto _ : state) benchmark::DoNotOptimize(FastICA::fit(config, in.x));
}

void BM_FactorAnalysisFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("FA");
  // With a tolerance this tight the iteration count can vary with small numerical differences,
  // which is why it is saved beside the likelihood.
  const FactorAnalysis config{.n_components = in.k, .max_iter = 1000, .tol = 1e-6};
  const auto fitted = checked(FactorAnalysis::fit(config, in.x));
  save("FA", std::vector<double>{fitted.log_likelihood, static_cast<double>(fitted.n_iter)});
  for (auto _ : state) benchmark::DoNotOptimize(FactorAnalysis::fit(config, in.x));
}

void BM_LdaFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("LDA");
  const LatentDirichletAllocation config{.random_state = 0, .n_components = in.k, .max_iter = 10};
  (void)checked(LatentDirichletAllocation::fit(config, in.x));
  // The result is not unwrapped inside the loop, so a failing fit would go unnoticed here; the
  // checked run above, with the same configuration and data, covers that.
  for (auto _ : state) benchmark::DoNotOptimize(LatentDirichletAllocation::fit(config, in.x));
}

void BM_DictionaryLearningFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("DL");
  // Alpha weighs sparsity against reconstruction error, so it changes how much work the coding
  // takes as well as the result.
  const DictionaryLearning config{.random_state = 0, .n_components = in.k, .alpha = 1.0, .max_iter = 100};
  (void)checked(DictionaryLearning::fit_transform(config, in.x));
  // Times learning the dictionary together with the codes for the training rows, where the other
  // benchmarks time a fit alone.
  for (auto _ : state) benchmark::DoNotOptimize(DictionaryLearning::fit_transform(config, in.x));
}

BENCHMARK(BM_NmfFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastIcaFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactorAnalysisFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LdaFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryLearningFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
