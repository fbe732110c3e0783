// The CART regression tree, driven by bench_ml_tree.py, which writes the
// inputs (float64, row-major) and sets these figures beside scikit-learn:
//   BM_TreeFit      fit on QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows cols"),
//                   QUORVEL_ML_Y, max_depth unset (the limit of 100)
//   BM_TreePredict  that tree on QUORVEL_ML_PRED_X (QUORVEL_ML_PRED_ROWS rows)
// Before timing, the fit saves the tree's predictions of QUORVEL_ML_TEST_X
// (QUORVEL_ML_TEST_ROWS rows) as "test" and of the predict rows as "pred",
// and a tree of max_depth QUORVEL_ML_CHECK_DEPTH's predictions of the test
// rows as "shallow", under QUORVEL_ML_OUT, for the script to check against
// the peer's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ml/tree/tree.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::tree;

Matrix matrix_of(const char* file, std::size_t rows, std::size_t cols) {
  auto m = Matrix::from_values(rows, cols, doubles_of(file));
  if (!m.ok()) {
    std::cerr << file << ": " << m.error().to_string() << "\n";
    std::exit(2);
  }
  return std::move(*m);
}

struct Data {
  Matrix x, test, pred;
  std::vector<double> y;
};

const Data& data() {
  static const Data d = [] {
    std::size_t rows = 0, cols = 0, test_rows = 0, pred_rows = 0;
    numbers_of("QUORVEL_ML_SHAPE", rows, cols);
    numbers_of("QUORVEL_ML_TEST_ROWS", test_rows);
    numbers_of("QUORVEL_ML_PRED_ROWS", pred_rows);
    return Data{matrix_of("QUORVEL_ML_X", rows, cols), matrix_of("QUORVEL_ML_TEST_X", test_rows, cols),
                matrix_of("QUORVEL_ML_PRED_X", pred_rows, cols), doubles_of("QUORVEL_ML_Y")};
  }();
  return d;
}

const FittedDecisionTreeRegressor& fitted() {
  static const FittedDecisionTreeRegressor tree = [] {
    const Data& d = data();
    auto f = fit_decision_tree_regressor({}, d.x, d.y);
    if (!f.ok()) {
      std::cerr << f.error().to_string() << "\n";
      std::exit(2);
    }
    save("test", *f->predict(d.test));
    save("pred", *f->predict(d.pred));
    std::int64_t depth = 0;
    numbers_of("QUORVEL_ML_CHECK_DEPTH", depth);
    auto shallow = fit_decision_tree_regressor({.max_depth = depth}, d.x, d.y);
    save("shallow", *shallow->predict(d.test));
    return std::move(*f);
  }();
  return tree;
}

void BM_TreeFit(benchmark::State& state) {
  const Data& d = data();
  fitted();
  for (auto _ : state) benchmark::DoNotOptimize(fit_decision_tree_regressor({}, d.x, d.y));
}

void BM_TreePredict(benchmark::State& state) {
  const Data& d = data();
  const auto& tree = fitted();
  for (auto _ : state) benchmark::DoNotOptimize(tree.predict(d.pred));
}

}  // namespace

BENCHMARK(BM_TreeFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreePredict)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
