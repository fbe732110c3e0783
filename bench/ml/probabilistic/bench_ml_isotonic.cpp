// Isotonic regression, driven by bench_ml_isotonic.py, which writes the
// inputs (float64) and sets these figures beside scikit-learn:
//   BM_IsotonicFit      fit (increasing, clip) on QUORVEL_ML_IX, QUORVEL_ML_IY
//   BM_IsotonicPredict  that model's predict of QUORVEL_ML_IQ
//   BM_SigmoidFit       one sigmoid calibrator (cv 0) on the decision values
//                       QUORVEL_ML_CD and labels QUORVEL_ML_CY
// Before timing, the fits save "iso_pred" (the predictions of the query
// points) and "sigmoid_proba" (the calibrated probabilities of the decision
// values) under QUORVEL_ML_OUT.
#include <benchmark/benchmark.h>

#include <vector>

#include "ml/probabilistic/calibration/calibration.hpp"
#include "ml/probabilistic/isotonic/isotonic.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::probabilistic;

const std::vector<double>& ix() {
  static const std::vector<double> v = doubles_of("QUORVEL_ML_IX");
  return v;
}
const std::vector<double>& iy() {
  static const std::vector<double> v = doubles_of("QUORVEL_ML_IY");
  return v;
}
const std::vector<double>& iq() {
  static const std::vector<double> v = doubles_of("QUORVEL_ML_IQ");
  return v;
}

const FittedIsotonicRegression& model() {
  static const FittedIsotonicRegression f = [] {
    auto fitted = checked(fit_isotonic({}, ix(), iy()));
    save("iso_pred", checked(fitted.predict(VectorView(iq()))));
    return fitted;
  }();
  return f;
}

void BM_IsotonicFit(benchmark::State& state) {
  model();
  for (auto _ : state) benchmark::DoNotOptimize(fit_isotonic({}, ix(), iy()));
}

void BM_IsotonicPredict(benchmark::State& state) {
  const FittedIsotonicRegression& fitted = model();
  for (auto _ : state) benchmark::DoNotOptimize(fitted.predict(VectorView(iq())));
}

void BM_SigmoidFit(benchmark::State& state) {
  static const std::vector<double> d = doubles_of("QUORVEL_ML_CD");
  static const std::vector<double> y = doubles_of("QUORVEL_ML_CY");
  const CalibrationParams params{.method = CalibrationMethod::Sigmoid, .cv = 0};
  const FittedCalibratedClassifier fitted = checked(fit_calibrated(params, d, y));
  const Matrix proba = checked(fitted.predict_proba(d));
  std::vector<double> positive(proba.rows());
  for (std::size_t i = 0; i < proba.rows(); ++i) positive[i] = proba(i, 1);
  save("sigmoid_proba", positive);
  for (auto _ : state) benchmark::DoNotOptimize(fit_calibrated(params, d, y));
}

}  // namespace

BENCHMARK(BM_SigmoidFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsotonicFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsotonicPredict)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
