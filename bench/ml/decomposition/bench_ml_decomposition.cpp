// PCA, TruncatedSVD, IncrementalPCA and KernelPCA, driven by
// bench_ml_decomposition.py, which writes the rows (float64, row-major) and
// sets, per benchmark, QUORVEL_ML_<NAME>_X and QUORVEL_ML_<NAME>_SHAPE
// ("rows cols k"). Before timing, each saves what the script checks against
// the peer under QUORVEL_ML_OUT: the components and the explained-variance
// ratios (or variances).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ml/decomposition/decomposition.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::decomposition;


// Times four matrix decompositions, each on its own matrix and component count k. Every benchmark
// runs its decomposition once outside the timer, unwraps the result and saves the parts to be
// compared, then repeats the identical call in the timed loop. Components and their per-component
// values go out under one name with the suffixes _C and _V, so PCA yields PCA_C and PCA_V.
void save_fit(const std::string& name, const Matrix& components, const std::vector<double>& values) {
  save(name + "_C", components.values());
  save(name + "_V", values);
}

void BM_PcaFitTransform(benchmark::State& state) {
  const auto in = matrix_and_count_of("PCA");
  const PCA config{.n_components = in.k};
  const auto both = checked(PCA::fit_transform(config, in.x));
  save_fit("PCA", both.fitted.components, both.fitted.explained_variance_ratio);
  // This measures the projection of the rows as well as the fit, unlike the three benchmarks
  // below, which time fitting alone.
  for (auto _ : state) benchmark::DoNotOptimize(PCA::fit_transform(config, in.x));
}

void BM_TruncatedSvdFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("TSVD");
  // The fixed seed gives the saved fit and the timed ones the same random start. The iteration and
  // oversampling counts trade accuracy for time, so changing either moves both the timing and the
  // saved components.
  const TruncatedSVD config{.random_state = 0, .n_components = in.k, .n_iter = 5, .n_oversamples = 10};
  const auto fitted = checked(TruncatedSVD::fit(config, in.x));
  save_fit("TSVD", fitted.components, fitted.explained_variance_ratio);
  for (auto _ : state) benchmark::DoNotOptimize(TruncatedSVD::fit(config, in.x));
}

void BM_IncrementalPcaFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("IPCA");
  // The batch size affects the result as well as the speed, since the model is updated batch by
  // batch; the peer needs the same 1000.
  const IncrementalPCA config{.batch_size = 1000, .n_components = in.k};
  const auto fitted = checked(IncrementalPCA::fit(config, in.x));
  // These are variances, not the ratios saved for PCA and TruncatedSVD, so the reader of IPCA_V
  // must compare like with like.
  save_fit("IPCA", fitted.components, fitted.explained_variance);
  for (auto _ : state) benchmark::DoNotOptimize(IncrementalPCA::fit(config, in.x));
}

void BM_KernelPcaFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("KPCA");
  const KernelPCA config{.n_components = in.k};
  const auto fitted = checked(KernelPCA::fit(config, in.x));
  // Only eigenvalues are saved, under the same _V suffix; there is no matching _C output. The
  // kernel is left at its default, as the configuration sets nothing but k.
  save("KPCA_V", fitted.eigenvalues);
  for (auto _ : state) benchmark::DoNotOptimize(KernelPCA::fit(config, in.x));
}

BENCHMARK(BM_PcaFitTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TruncatedSvdFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalPcaFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelPcaFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
