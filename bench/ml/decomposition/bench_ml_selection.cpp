// TSNE, RBFSampler, Nystroem and SelectKBest, driven by bench_ml_selection.py,
// which writes the rows (float64, row-major) and sets, per benchmark,
// QUORVEL_ML_<NAME>_X and QUORVEL_ML_<NAME>_SHAPE ("rows cols k"), and
// QUORVEL_ML_SELECT_Y for the targets. Before timing, each saves what the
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


// The first 1,000 rows' features, for the kernel-approximation error.
void save_head(const std::string& name, const Matrix& z) {
  // Fewer than 1,000 rows are saved whole, since the end of the range below must not pass the end
  // of the values.
  const std::size_t rows = std::min<std::size_t>(1000, z.rows());
  // The values are row-major, so the first rows are one unbroken prefix: 1,000 rows of 50 features
  // are the first 50,000 values.
  save(name, std::vector<double>(z.values().begin(), z.values().begin() + static_cast<std::ptrdiff_t>(rows * z.cols())));
}

void BM_RbfSampler(benchmark::State& state) {
  const auto in = matrix_and_count_of("KERNEL");
  // The seed is fixed, so the features saved below come from the same configuration as the fits
  // being timed. in.k is the number of features to build.
  const RBFSampler config{.random_state = 0, .gamma = 0.02, .n_components = in.k};
  save_head("RBF", checked(RBFSampler::fit_transform(config, in.x)).transformed);
  for (auto _ : state) benchmark::DoNotOptimize(RBFSampler::fit_transform(config, in.x));
}

void BM_Nystroem(benchmark::State& state) {
  // Takes the same KERNEL rows and count as BM_RbfSampler, with the same gamma, so the two
  // approximations can be compared with each other.
  const auto in = matrix_and_count_of("KERNEL");
  const Nystroem config{.gamma = 0.02, .random_state = 0, .n_components = in.k};
  save_head("NYSTROEM", checked(Nystroem::fit_transform(config, in.x)).transformed);
  for (auto _ : state) benchmark::DoNotOptimize(Nystroem::fit_transform(config, in.x));
}

// The score function is a template argument, so each instantiation is a benchmark of its own over
// the same SELECT rows and the same targets.
template <ScoreFunc Func>
void BM_SelectKBest(benchmark::State& state) {
  const auto in = matrix_and_count_of("SELECT");
  const std::vector<double> y = doubles_of("QUORVEL_ML_SELECT_Y");
  const SelectKBest config{.k = in.k, .score_func = Func};
  const auto fitted = checked(SelectKBest::fit(config, in.x, y));
  // One flat array is saved, all scores first and then all p-values. With 20 of each, column 3 has
  // its score at index 3 and its p-value at index 23.
  std::vector<double> out = fitted.scores;
  out.insert(out.end(), fitted.pvalues.begin(), fitted.pvalues.end());
  save(Func == ScoreFunc::FClassif ? "CLASSIF" : "REGRESSION", out);
  for (auto _ : state) benchmark::DoNotOptimize(SelectKBest::fit(config, in.x, y));
}

void BM_Tsne(benchmark::State& state) {
  const auto in = matrix_and_count_of("TSNE");
  // Here the third number of the shape is the iteration count, not a number of components as in
  // the kernel benchmarks.
  const TSNE config{.random_state = 0, .perplexity = 30.0, .n_iter = in.k, .theta = 0.5};
  // Only the final divergence is saved, as an array of one value. An embedding can be rotated or
  // mirrored without changing its quality, so coordinates would not compare point by point.
  save("TSNE", std::vector<double>{checked(TSNE::fit_transform(config, in.x)).kl_divergence});
  for (auto _ : state) benchmark::DoNotOptimize(TSNE::fit_transform(config, in.x));
}

BENCHMARK(BM_Tsne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbfSampler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nystroem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectKBest<ScoreFunc::FClassif>)->Name("BM_SelectKBestClassif")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectKBest<ScoreFunc::FRegression>)->Name("BM_SelectKBestRegression")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
