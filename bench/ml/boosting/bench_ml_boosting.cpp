// The gradient-boosting estimators, driven by bench_ml_boosting.py, which
// writes the inputs (float64, row-major) and sets:
//   BM_HistRegressorFit / Predict    100 rounds, depth 6 on QUORVEL_ML_X /
//       QUORVEL_ML_Y (QUORVEL_ML_SHAPE "rows cols"); predict on
//       QUORVEL_ML_TEST_X (QUORVEL_ML_TEST_SHAPE): hist_reg
//   BM_HistClassifierFit             the same on the labels QUORVEL_ML_YC: hist_cls
//   BM_GradientBoostingRegressorFit  100 stages, depth 3, rate 0.1 on the
//       first QUORVEL_ML_SMALL_ROWS rows: gbr; BM_GradientBoostingClassifierFit
//       the same on their labels: gbc; BM_DartRegressorFit the regressor's
//       settings, drop_rate 0.1, skip_drop 0.5, random_state 1: dart
// With QUORVEL_ML_THREADS=1 every call runs in an arena of one thread.
// Before timing, each model is fitted once and its predictions of the test
// rows saved under QUORVEL_ML_OUT (<name>.f64) for the script to check.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ml/boosting/boosting.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::boosting;
using quorvel::Result;

struct Data {
  Matrix x, test;
  std::vector<double> y, yc;
  Matrix small_x;
  std::vector<double> small_y, small_yc;
};
const Data& data() {
  static const Data d = [] {
    Data out{matrix_of("QUORVEL_ML_X", "QUORVEL_ML_SHAPE"), matrix_of("QUORVEL_ML_TEST_X", "QUORVEL_ML_TEST_SHAPE"),
             doubles_of("QUORVEL_ML_Y"), doubles_of("QUORVEL_ML_YC"), Matrix(), {}, {}};
    std::size_t small = 0;
    numbers_of("QUORVEL_ML_SMALL_ROWS", small);
    out.small_x = Matrix(small, out.x.cols());
    for (std::size_t i = 0; i < small; ++i) {
      for (std::size_t j = 0; j < out.x.cols(); ++j) out.small_x(i, j) = out.x(i, j);
    }
    out.small_y.assign(out.y.begin(), out.y.begin() + static_cast<std::ptrdiff_t>(small));
    out.small_yc.assign(out.yc.begin(), out.yc.begin() + static_cast<std::ptrdiff_t>(small));
    return out;
  }();
  return d;
}

// fn() on one thread when QUORVEL_ML_THREADS is 1, else on the shared pool.
template <class Fn>
auto run(Fn&& fn) {
  static const bool one = [] {
    const char* t = std::getenv("QUORVEL_ML_THREADS");
    return t != nullptr && std::string(t) == "1";
  }();
  if (!one) return fn();
  static tbb::task_arena arena(1);
  return arena.execute(fn);
}

auto hist_regressor() {
  return run([] { return fit_hist_gradient_boosting_regressor({.max_iter = 100, .max_depth = 6}, data().x, data().y); });
}
auto hist_classifier() {
  return run([] { return fit_hist_gradient_boosting_classifier({.max_iter = 100, .max_depth = 6}, data().x, data().yc); });
}

auto gradient_regressor() {
  return run([] { return fit_gradient_boosting_regressor({.n_estimators = 100, .max_depth = 3}, data().small_x, data().small_y); });
}
auto gradient_classifier() {
  return run([] { return fit_gradient_boosting_classifier({.n_estimators = 100, .max_depth = 3}, data().small_x, data().small_yc); });
}
auto dart_regressor() {
  return run([] { return fit_dart_regressor({.random_state = 1, .n_estimators = 100, .max_depth = 3}, data().small_x, data().small_y); });
}

template <class Fit>
const auto& fitted_once(const char* name, Fit fit) {
  static const auto model = [&] {
    auto m = checked(fit());
    save(name, checked(run([&] { return m.predict(data().test); })));
    return m;
  }();
  return model;
}

template <class Fit>
void fit_bench(benchmark::State& state, const char* name, Fit fit) {
  fitted_once(name, fit);
  for (auto _ : state) benchmark::DoNotOptimize(fit());
}

template <class Fit>
void predict_bench(benchmark::State& state, const char* name, Fit fit) {
  const auto& model = fitted_once(name, fit);
  for (auto _ : state) benchmark::DoNotOptimize(run([&] { return model.predict(data().test); }));
}

void BM_HistRegressorFit(benchmark::State& s) { fit_bench(s, "hist_reg", hist_regressor); }
void BM_HistRegressorPredict(benchmark::State& s) { predict_bench(s, "hist_reg", hist_regressor); }
void BM_HistClassifierFit(benchmark::State& s) { fit_bench(s, "hist_cls", hist_classifier); }
void BM_GradientBoostingRegressorFit(benchmark::State& s) { fit_bench(s, "gbr", gradient_regressor); }
void BM_GradientBoostingClassifierFit(benchmark::State& s) { fit_bench(s, "gbc", gradient_classifier); }
void BM_DartRegressorFit(benchmark::State& s) { fit_bench(s, "dart", dart_regressor); }

}  // namespace

BENCHMARK(BM_HistRegressorFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistRegressorPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistClassifierFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientBoostingRegressorFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientBoostingClassifierFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartRegressorFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
