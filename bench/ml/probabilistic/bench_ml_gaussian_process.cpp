// The Gaussian-process regressor and label spreading, driven by
// bench_ml_gaussian_process.py, which writes the inputs (float64, row-major)
// and sets these figures beside scikit-learn:
//   BM_GpFit         fit without tuning, Rbf 1.0, alpha 1e-10, on QUORVEL_ML_GX
//                    (QUORVEL_ML_GSHAPE "rows cols"), QUORVEL_ML_GY
//   BM_GpPredict     that model's posterior means of QUORVEL_ML_GT (QUORVEL_ML_GTSHAPE)
//   BM_SpreadingFit  LabelSpreading (defaults but n_neighbors, gamma from
//                    QUORVEL_ML_SPREAD "n_neighbors gamma") on QUORVEL_ML_SX
//                    (QUORVEL_ML_SSHAPE), QUORVEL_ML_SY (-1 unlabeled)
// Before timing, the fits save "gp_mean" (the means of the predict rows) and
// "spread_pred" (the spreading model's labels of its training rows) under
// QUORVEL_ML_OUT.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ml/probabilistic/gaussian_process/regressor.hpp"
#include "ml/probabilistic/semi_supervised/label_propagation.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::probabilistic;

GaussianProcessParams untuned() {
  GaussianProcessParams p;
  p.optimize_hyperparameters = false;
  return p;
}

const Matrix& gx() {
  static const Matrix m = matrix_of("QUORVEL_ML_GX", "QUORVEL_ML_GSHAPE");
  return m;
}
const std::vector<double>& gy() {
  static const std::vector<double> y = doubles_of("QUORVEL_ML_GY");
  return y;
}
const Matrix& gt() {
  static const Matrix m = matrix_of("QUORVEL_ML_GT", "QUORVEL_ML_GTSHAPE");
  return m;
}

const FittedGaussianProcessRegressor& gp() {
  static const FittedGaussianProcessRegressor f = [] {
    auto fitted = checked(fit_gaussian_process(untuned(), gx(), gy()));
    save("gp_mean", checked(fitted.predict(gt())));
    return fitted;
  }();
  return f;
}

void BM_GpFit(benchmark::State& state) {
  gp();
  for (auto _ : state) benchmark::DoNotOptimize(fit_gaussian_process(untuned(), gx(), gy()));
}

void BM_GpPredict(benchmark::State& state) {
  const FittedGaussianProcessRegressor& fitted = gp();
  for (auto _ : state) benchmark::DoNotOptimize(fitted.predict(gt()));
}

void BM_SpreadingFit(benchmark::State& state) {
  static const Matrix x = matrix_of("QUORVEL_ML_SX", "QUORVEL_ML_SSHAPE");
  static const std::vector<double> y = doubles_of("QUORVEL_ML_SY");
  LabelSpreadingParams params;
  numbers_of("QUORVEL_ML_SPREAD", params.n_neighbors, params.gamma);
  const FittedLabelPropagation fitted = checked(fit_label_spreading(params, x, y));
  save("spread_pred", checked(fitted.predict(x)));
  for (auto _ : state) benchmark::DoNotOptimize(fit_label_spreading(params, x, y));
}

}  // namespace

BENCHMARK(BM_GpFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadingFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
