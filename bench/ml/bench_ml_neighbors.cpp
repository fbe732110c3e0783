// The neighbour search and KNeighborsRegressor fit + predict, driven by
// bench_ml_neighbors.py, which writes the training rows, targets and query
// rows (float64, row-major) and sets these figures beside scikit-learn:
//   BM_KdTreeFitPredict  QUORVEL_ML_TREE_X / _Y / _Q (QUORVEL_ML_TREE_SHAPE
//                        "rows cols queries k"): 8 features, so a kd-tree
//   BM_BruteFitPredict   QUORVEL_ML_BRUTE_*: 64 features, so a full scan
// Before timing, each saves its predictions and the neighbour indices of
// every query under QUORVEL_ML_OUT for the script to check against the
// peer's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ml/neighbors/neighbors.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::neighbors;

void fit_predict_bench(benchmark::State& state, const std::string& name) {
  const std::string prefix = "QUORVEL_ML_" + name;
  std::size_t rows = 0, cols = 0, queries = 0, k = 0;
  numbers_of((prefix + "_SHAPE").c_str(), rows, cols, queries, k);
  auto x = Matrix::from_values(rows, cols, doubles_of((prefix + "_X").c_str()));
  auto q = Matrix::from_values(queries, cols, doubles_of((prefix + "_Q").c_str()));
  const std::vector<double> y = doubles_of((prefix + "_Y").c_str());
  if (!x.ok() || !q.ok()) {
    std::cerr << "bad shapes for " << name << "\n";
    std::exit(2);
  }
  const KNeighborsRegressorParams params{static_cast<std::int64_t>(k), 30};
  auto model = fit(params, *x, y);
  if (!model.ok()) {
    state.SkipWithError(model.error().to_string().c_str());
    return;
  }
  auto predicted = predict(*model, *q);
  if (!predicted.ok()) {
    state.SkipWithError(predicted.error().to_string().c_str());
    return;
  }
  save(name, *predicted);
  std::vector<double> indices(queries * k);
  for_each_query(*q, [&](std::size_t i, std::span<const double> row) {
    const std::vector<Neighbor> found = model->index.kneighbors(row, k);
    for (std::size_t j = 0; j < found.size(); ++j) indices[i * k + j] = static_cast<double>(found[j].index);
  });
  save(name + "_indices", indices);
  for (auto _ : state) {
    auto fitted = fit(params, *x, y);
    benchmark::DoNotOptimize(predict(*fitted, *q));
  }
}

void BM_KdTreeFitPredict(benchmark::State& state) { fit_predict_bench(state, "TREE"); }
void BM_BruteFitPredict(benchmark::State& state) { fit_predict_bench(state, "BRUTE"); }

BENCHMARK(BM_KdTreeFitPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteFitPredict)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
