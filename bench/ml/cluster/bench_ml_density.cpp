// DBSCAN, OPTICS and HDBSCAN, driven by bench_ml_density.py, which writes
// the rows (float64, row-major) and sets QUORVEL_ML_DENSITY_X and
// QUORVEL_ML_DENSITY_SHAPE ("rows cols eps min_samples"). Before timing,
// each saves its labels under QUORVEL_ML_OUT for the script to compare.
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

// Times three density-based clusterings on one matrix that is loaded once and shared by all of
// them. A common runner takes the fit as a callable, calls it once to check it and save its
// labels, then calls it again for every timed iteration. The callables capture the shared input by
// reference, which is valid because that input is a function-local static.
struct Input {
  Matrix x;
  double eps = 0.0;
  std::int64_t min_samples = 0;
};

const Input& input() {
  static const Input in = [] {
    // The radius arrives as a whole number of thousandths, so it can be read alongside the integer
    // counts: 350 becomes 350 / 1000.0 = 0.35 below.
    std::size_t rows = 0, cols = 0, eps_milli = 0, min_samples = 0;
    numbers_of("QUORVEL_ML_DENSITY_SHAPE", rows, cols, eps_milli, min_samples);
    auto x = Matrix::from_values(rows, cols, doubles_of("QUORVEL_ML_DENSITY_X"));
    if (!x.ok()) {
      std::cerr << "bad shape\n";
      // Ends the whole process and not just one benchmark, since all three depend on this matrix.
      std::exit(2);
    }
    return Input{std::move(x).value(), static_cast<double>(eps_milli) / 1000.0, static_cast<std::int64_t>(min_samples)};
  }();
  return in;
}

template <class Fit>
void run(benchmark::State& state, const char* name, Fit fit) {
  auto fitted = fit();
  if (!fitted.ok()) return state.SkipWithError(fitted.error().to_string().c_str());
  // Doubles also hold negative labels exactly, so a marker such as -1 for noise would not be lost.
  save(name, std::vector<double>(fitted->labels.begin(), fitted->labels.end()));
  for (auto _ : state) benchmark::DoNotOptimize(fit());
}

void BM_DBSCANFit(benchmark::State& state) {
  const Input& in = input();
  run(state, "DBSCAN", [&] { return DBSCAN::fit(DBSCAN{.eps = in.eps, .min_samples = in.min_samples}, in.x); });
}

void BM_OPTICSFit(benchmark::State& state) {
  const Input& in = input();
  // No radius is passed here: the eps from the shape variable reaches DBSCAN only.
  run(state, "OPTICS", [&] { return OPTICS::fit(OPTICS{.min_samples = in.min_samples}, in.x); });
}

void BM_HDBSCANFit(benchmark::State& state) {
  const Input& in = input();
  run(state, "HDBSCAN", [&] {
    // The minimum cluster size is fixed here while min_samples comes from the input, so the peer
    // must be given 25 as well for its labels to be comparable.
    return HDBSCAN::fit(HDBSCAN{.min_cluster_size = 25, .min_samples = in.min_samples}, in.x);
  });
}

BENCHMARK(BM_DBSCANFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OPTICSFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HDBSCANFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
