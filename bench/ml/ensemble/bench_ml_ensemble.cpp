// The tree ensembles, driven by bench_ml_ensemble.py, which writes the
// inputs (float64, row-major) and sets these figures beside scikit-learn:
//   BM_{Forest,ExtraTrees}{Regressor,Classifier}Fit  QUORVEL_ML_TREES trees on
//       QUORVEL_ML_X / QUORVEL_ML_Y (regression) or QUORVEL_ML_XC /
//       QUORVEL_ML_YC (classes), QUORVEL_ML_SHAPE "rows cols", max_features
//       QUORVEL_ML_FEATURES, random_state 1
//   BM_..Predict     the fitted model on QUORVEL_ML_TEST_X or _TEST_XC
//                    (QUORVEL_ML_TEST_ROWS rows)
//   BM_BaggingRegressorFit  QUORVEL_ML_BAGGED trees on the regression set
// Before timing, each model is fitted once and its predictions of the test
// rows saved under QUORVEL_ML_OUT (<name>.f64) for the script to check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ml/ensemble/ensemble.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::ensemble;
using quorvel::Result;

// Takes the shape as numbers, unlike the shared helper that reads it from a variable, because
// several files here have the same shape. A matrix that cannot be built ends the process with
// status 2, so no benchmark runs on bad input.
Matrix matrix_of(const char* file, std::size_t rows, std::size_t cols) {
  auto m = Matrix::from_values(rows, cols, doubles_of(file));
  if (!m.ok()) {
    std::cerr << file << ": " << m.error().to_string() << "\n";
    std::exit(2);
  }
  // The dereferenced result is an lvalue, so without the move the whole matrix would be copied on
  // return.
  return std::move(*m);
}

// The regression set is x and y, the class set xc and yc, and each has its own test rows. All four
// matrices share one column count, since a model can only predict rows as wide as those it was
// fitted on.
struct Data {
  Matrix x, xc, test_x, test_xc;
  std::vector<double> y, yc;
  std::int64_t trees = 0, bagged = 0, features = 0;
};

// Loaded on the first call and kept for the life of the process, so all benchmarks read the same
// data and the files are read once.
const Data& data() {
  static const Data d = [] {
    std::size_t rows = 0, cols = 0, test_rows = 0;
    std::int64_t trees = 0, bagged = 0, features = 0;
    numbers_of("QUORVEL_ML_SHAPE", rows, cols);
    numbers_of("QUORVEL_ML_FEATURES", features);
    numbers_of("QUORVEL_ML_TEST_ROWS", test_rows);
    numbers_of("QUORVEL_ML_TREES", trees);
    numbers_of("QUORVEL_ML_BAGGED", bagged);
    // The values are matched to the fields by position. The three counts at the end have the same
    // type, so swapping two of them would still compile and quietly change the models.
    return Data{matrix_of("QUORVEL_ML_X", rows, cols),           matrix_of("QUORVEL_ML_XC", rows, cols),
                matrix_of("QUORVEL_ML_TEST_X", test_rows, cols), matrix_of("QUORVEL_ML_TEST_XC", test_rows, cols),
                doubles_of("QUORVEL_ML_Y"),                      doubles_of("QUORVEL_ML_YC"),
                trees,                                           bagged,
                features};
  }();
  return d;
}

// The fit of each bench, run once for the saved predictions.
auto forest_regressor() {
  // Each fit takes no arguments and reads its inputs from data(), so it can be handed on as a
  // plain function and called again for every timed iteration. The fixed random_state makes those
  // calls repeat the same configuration.
  const Data& d = data();
  return fit_random_forest_regressor({.max_features = d.features, .random_state = 1, .n_estimators = d.trees}, d.x, d.y);
}
auto forest_classifier() {
  const Data& d = data();
  return fit_random_forest_classifier({.max_features = d.features, .random_state = 1, .n_estimators = d.trees}, d.xc, d.yc);
}
auto extra_regressor() {
  const Data& d = data();
  return fit_extra_trees_regressor({.max_features = d.features, .random_state = 1, .n_estimators = d.trees}, d.x, d.y);
}
auto extra_classifier() {
  const Data& d = data();
  return fit_extra_trees_classifier({.max_features = d.features, .random_state = 1, .n_estimators = d.trees}, d.xc, d.yc);
}
auto bagging_regressor() {
  const Data& d = data();
  // Uses its own tree count, bagged, and leaves max_features at the default, so its time is not
  // directly comparable with the forests'.
  return fit_bagging_regressor({.random_state = 1, .n_estimators = d.bagged}, d.x, d.y);
}

// Fits the model and saves its test predictions on the first call, then returns the same model.
// There is one static per Fit type, and for a function pointer that type is set by the return
// type, so a model is told apart by what its fit returns and not by name. The arguments matter
// only on that first call.
template <class Fit>
const auto& fitted_once(const char* name, Fit fit, bool classes) {
  static const auto model = [&] {
    auto m = checked(fit());
    const Data& d = data();
    // The flag must agree with the data the fit trained on: class models predict test_xc,
    // regressors test_x.
    save(name, checked(m.predict(classes ? d.test_xc : d.test_x)));
    return m;
  }();
  return model;
}

template <class Fit>
void fit_bench(benchmark::State& state, const char* name, Fit fit, bool classes) {
  // Called for its side effect, the saved predictions, and its model is ignored. It also makes
  // sure data() is loaded, so the first timed fit does not include reading the files.
  fitted_once(name, fit, classes);
  for (auto _ : state) benchmark::DoNotOptimize(fit());
}

// Gets the model through fitted_once, so it works even when a filter leaves out the matching fit
// benchmark. If that one ran earlier, its model is reused and nothing is fitted again.
template <class Fit>
void predict_bench(benchmark::State& state, const char* name, Fit fit, bool classes) {
  const auto& model = fitted_once(name, fit, classes);
  const Data& d = data();
  const Matrix& x = classes ? d.test_xc : d.test_x;
  for (auto _ : state) benchmark::DoNotOptimize(model.predict(x));
}

// The Fit and Predict benchmarks of a model pass the same name, function and flag, which is what
// lets them share one fitted model and one saved file.
void BM_ForestRegressorFit(benchmark::State& s) { fit_bench(s, "rf_reg", forest_regressor, false); }
void BM_ForestRegressorPredict(benchmark::State& s) { predict_bench(s, "rf_reg", forest_regressor, false); }
void BM_ForestClassifierFit(benchmark::State& s) { fit_bench(s, "rf_cls", forest_classifier, true); }
void BM_ForestClassifierPredict(benchmark::State& s) { predict_bench(s, "rf_cls", forest_classifier, true); }
void BM_ExtraTreesRegressorFit(benchmark::State& s) { fit_bench(s, "et_reg", extra_regressor, false); }
void BM_ExtraTreesRegressorPredict(benchmark::State& s) { predict_bench(s, "et_reg", extra_regressor, false); }
void BM_ExtraTreesClassifierFit(benchmark::State& s) { fit_bench(s, "et_cls", extra_classifier, true); }
void BM_ExtraTreesClassifierPredict(benchmark::State& s) { predict_bench(s, "et_cls", extra_classifier, true); }
// Bagging has a fit benchmark only, but its predictions are still saved, through fit_bench.
void BM_BaggingRegressorFit(benchmark::State& s) { fit_bench(s, "bag_reg", bagging_regressor, false); }

}  // namespace

// Each fit is registered before its predict, so in a full run the shared model is made and saved
// by the fit benchmark.
BENCHMARK(BM_ForestRegressorFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForestRegressorPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForestClassifierFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForestClassifierPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtraTreesRegressorFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtraTreesRegressorPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtraTreesClassifierFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtraTreesClassifierPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaggingRegressorFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
