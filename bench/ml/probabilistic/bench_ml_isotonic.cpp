// Isotonic regression, driven by bench_ml_isotonic.py, which writes the
// inputs (float64) and sets these figures beside scikit-learn:
//   BM_IsotonicFit      fit (increasing, clip) on QUORVEL_ML_IX, QUORVEL_ML_IY
//   BM_IsotonicPredict  that model's predict of QUORVEL_ML_IQ
// Before timing, the fit saves "iso_pred" (the predictions of the query
// points) under QUORVEL_ML_OUT.
#include <benchmark/benchmark.h>

#include <vector>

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

}  // namespace

BENCHMARK(BM_IsotonicFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsotonicPredict)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
