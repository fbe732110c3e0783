// KMeans, its nearest-centre predict, MiniBatchKMeans and SpectralClustering,
// driven by bench_ml_cluster.py, which writes the rows (float64, row-major)
// and sets, per benchmark, QUORVEL_ML_<NAME>_X and QUORVEL_ML_<NAME>_SHAPE
// ("rows cols k"); the predict also reads the peer's centres from
// QUORVEL_ML_PREDICT_C. Before timing, each saves what the script checks
// against the peer under QUORVEL_ML_OUT: inertia, labels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ml/cluster/cluster.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::cluster;


// Times three clustering fits and one nearest-centre labelling, each on its own input matrix and
// cluster count. Every benchmark loads its input and builds its configuration first, then makes
// one untimed call whose result is saved for the comparison. The timed loop repeats that call with
// the same arguments, so the saved figures describe the work being measured. Labels pass through a
// conversion to double because results are saved as doubles; integers up to 2^53 survive that
// exactly.
std::vector<double> as_doubles(const std::vector<std::uint64_t>& labels) {
  return std::vector<double>(labels.begin(), labels.end());
}

void BM_KMeansFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("KMEANS");
  // The seed is fixed so that the saved fit and the timed fits start from the same random state.
  // The other settings shape both cost and inertia, so they have to agree with the peer's for the
  // comparison to mean anything.
  const KMeans config{.random_state = 0, .n_clusters = in.k, .max_iter = 300,
                      .tol = 1e-4, .n_init = 10};
  auto fitted = KMeans::fit(config, in.x);
  if (!fitted.ok()) return state.SkipWithError(fitted.error().to_string().c_str());
  // The order is part of the format: inertia first, then the iteration count.
  save("KMEANS", std::vector<double>{fitted->inertia, static_cast<double>(fitted->n_iter)});
  for (auto _ : state) benchmark::DoNotOptimize(KMeans::fit(config, in.x));
}

void BM_KMeansPredict(benchmark::State& state) {
  const auto in = matrix_and_count_of("PREDICT");
  // One row per centre, with as many columns as the data: k = 8 and 16 columns need 128 values.
  // Taking the centres from outside keeps fitting out of this benchmark, so differing labels point
  // at the nearest-centre search alone.
  auto centres = Matrix::from_values(static_cast<std::size_t>(in.k), in.x.cols(), doubles_of("QUORVEL_ML_PREDICT_C"));
  if (!centres.ok()) return state.SkipWithError("bad centres");
  save("PREDICT", as_doubles(nearest_centre_labels(*centres, in.x)));
  for (auto _ : state) benchmark::DoNotOptimize(nearest_centre_labels(*centres, in.x));
}

void BM_MiniBatchFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("MINIBATCH");
  // Batch size, iteration limit and number of starts are set here and not read from the
  // environment, so a change must be made on the peer's side too.
  const MiniBatchKMeans config{.random_state = 0, .n_clusters = in.k, .batch_size = 1024,
                               .max_iter = 100, .tol = 1e-4, .n_init = 3};
  auto fitted = MiniBatchKMeans::fit(config, in.x);
  if (!fitted.ok()) return state.SkipWithError(fitted.error().to_string().c_str());
  save("MINIBATCH", std::vector<double>{fitted->inertia, static_cast<double>(fitted->n_iter)});
  for (auto _ : state) benchmark::DoNotOptimize(MiniBatchKMeans::fit(config, in.x));
}

void BM_SpectralFit(benchmark::State& state) {
  const auto in = matrix_and_count_of("SPECTRAL");
  const SpectralClustering config{.random_state = 0, .n_clusters = in.k, .gamma = 1.0};
  auto fitted = SpectralClustering::fit(config, in.x);
  if (!fitted.ok()) return state.SkipWithError(fitted.error().to_string().c_str());
  // Cluster numbers are arbitrary, so two equal partitions may carry different labels; a
  // comparison has to allow for renaming.
  save("SPECTRAL", as_doubles(fitted->labels));
  for (auto _ : state) benchmark::DoNotOptimize(SpectralClustering::fit(config, in.x));
}

BENCHMARK(BM_KMeansFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KMeansPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiniBatchFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectralFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
