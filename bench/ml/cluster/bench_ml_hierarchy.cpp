// AffinityPropagation, Ward AgglomerativeClustering, MeanShift and Birch,
// driven by bench_ml_hierarchy.py, which writes the rows (float64,
// row-major) and sets, per benchmark, QUORVEL_ML_<NAME>_X,
// QUORVEL_ML_<NAME>_SHAPE ("rows cols") and QUORVEL_ML_<NAME>_PARAM (the
// preference, cluster count, bandwidth or threshold). Before timing, each
// saves its labels under QUORVEL_ML_OUT for the script to compare with the
// peer's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ml/cluster/cluster.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::cluster;

Matrix rows_of(const std::string& name) {
  const std::string prefix = "QUORVEL_ML_" + name;
  return matrix_of((prefix + "_X").c_str(), (prefix + "_SHAPE").c_str());
}

double param_of(const std::string& name) { return std::atof(env(("QUORVEL_ML_" + name + "_PARAM").c_str())); }

template <class Label>
void save_labels(const std::string& name, const std::vector<Label>& labels) {
  save(name, std::vector<double>(labels.begin(), labels.end()));
}

void BM_AffinityPropagation(benchmark::State& state) {
  const Matrix x = rows_of("AP");
  const AffinityPropagation config{.damping = 0.9, .max_iter = 1000, .preference = param_of("AP")};
  save_labels("AP", checked(AffinityPropagation::fit(config, x)).labels);
  for (auto _ : state) benchmark::DoNotOptimize(AffinityPropagation::fit(config, x));
}

void BM_Ward(benchmark::State& state) {
  const Matrix x = rows_of("WARD");
  const AgglomerativeClustering config{.n_clusters = static_cast<std::int64_t>(param_of("WARD"))};
  save_labels("WARD", checked(AgglomerativeClustering::fit(config, x)).labels);
  for (auto _ : state) benchmark::DoNotOptimize(AgglomerativeClustering::fit(config, x));
}

void BM_MeanShift(benchmark::State& state) {
  const Matrix x = rows_of("MEANSHIFT");
  const MeanShift config{.bandwidth = param_of("MEANSHIFT")};
  save_labels("MEANSHIFT", checked(MeanShift::fit(config, x)).labels);
  for (auto _ : state) benchmark::DoNotOptimize(MeanShift::fit(config, x));
}

void BM_Birch(benchmark::State& state) {
  const Matrix x = rows_of("BIRCH");
  const Birch config{.threshold = param_of("BIRCH"), .branching_factor = 50};
  save_labels("BIRCH", checked(Birch::fit(config, x)).labels);
  for (auto _ : state) benchmark::DoNotOptimize(Birch::fit(config, x));
}

BENCHMARK(BM_AffinityPropagation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeanShift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Birch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
