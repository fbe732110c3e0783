// The searches and splitters, driven by bench_ml_model_selection.py, which
// writes the inputs (float64, row-major) and sets these figures beside
// scikit-learn:
//   BM_GridSearchRidge   QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows cols"), QUORVEL_ML_Y,
//                        QUORVEL_ML_ALPHAS (space-separated); grid alpha x
//                        fit_intercept [true, false], unshuffled 5-fold, "r2"
//   BM_KFoldSplit        QUORVEL_ML_KFOLD_ROWS rows, 5 unshuffled folds
// Before timing, each writes once under QUORVEL_ML_OUT (<name>.f64): the
// means, then the best index (grid); every fold's test indices in order
// (kfold).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ml/linear/linear.hpp"
#include "ml/model_selection/model_selection.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::model_selection;

void BM_GridSearchRidge(benchmark::State& state) {
  std::size_t rows = 0, cols = 0;
  std::istringstream(env("QUORVEL_ML_SHAPE")) >> rows >> cols;
  auto x = Matrix::from_values(rows, cols, doubles_of("QUORVEL_ML_X"));
  if (!x.ok()) {
    state.SkipWithError(x.error().to_string().c_str());
    return;
  }
  const std::vector<double> y = doubles_of("QUORVEL_ML_Y");
  std::vector<ParamValue> alphas;
  std::istringstream alpha_text(env("QUORVEL_ML_ALPHAS"));
  for (double a = 0; alpha_text >> a;) alphas.push_back(ParamValue::real(a));
  const GridSearchConfig config{
      "r2", std::make_shared<linear::LinearEstimator<linear::RidgeParams>>(),
      std::make_shared<KFold>(KFoldConfig{std::nullopt, 5, false}),
      {{"alpha", alphas}, {"fit_intercept", {ParamValue::boolean(true), ParamValue::boolean(false)}}}};
  auto once = grid_search_fit(config, *x, y);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  std::vector<double> out;
  for (const CandidateResult& c : once->cv_results) out.push_back(c.mean_test_score);
  out.push_back(static_cast<double>(once->best_index));
  save("grid", out);
  for (auto _ : state) benchmark::DoNotOptimize(grid_search_fit(config, *x, y));
}

void BM_KFoldSplit(benchmark::State& state) {
  const std::size_t rows = std::strtoull(env("QUORVEL_ML_KFOLD_ROWS"), nullptr, 10);
  const KFoldConfig config{std::nullopt, 5, false};
  auto once = kfold_split(config, rows);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  std::vector<double> tests;
  for (const Fold& f : *once) {
    for (std::size_t i : f.test) tests.push_back(static_cast<double>(i));
    tests.push_back(-1.0);
    for (std::size_t i : f.train) tests.push_back(static_cast<double>(i));
    tests.push_back(-2.0);
  }
  save("kfold", tests);
  for (auto _ : state) benchmark::DoNotOptimize(kfold_split(config, rows));
}

BENCHMARK(BM_GridSearchRidge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KFoldSplit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
