// The discriminant and covariance fits, driven by bench_ml_discriminant.py,
// which writes the inputs (float64, row-major) and sets these figures beside
// scikit-learn:
//   BM_LdaFit / BM_LdaPredict   LDA (no shrinkage) on QUORVEL_ML_LX
//                               (QUORVEL_ML_LSHAPE "rows cols"), QUORVEL_ML_LY;
//                               predict of the held-out QUORVEL_ML_LT
//                               (QUORVEL_ML_LTSHAPE)
//   BM_QdaFit / BM_QdaPredict   QDA (reg_param 0) on QUORVEL_ML_QX / QY / QT
//   BM_LedoitWolfFit            LedoitWolf on QUORVEL_ML_WX (QUORVEL_ML_WSHAPE)
//   BM_GraphicalLassoFit        GraphicalLasso on QUORVEL_ML_GX (QUORVEL_ML_GSHAPE),
//                               "alpha tol max_iter" from QUORVEL_ML_GLASSO
//   BM_MinCovDetFit             MinCovDet on QUORVEL_ML_MX (QUORVEL_ML_MSHAPE), seed 0
// Before timing, each saves what the script checks under QUORVEL_ML_OUT:
// "lda_pred", "qda_pred" (held-out predictions), "lw_shrinkage",
// "lw_covariance", "gl_precision", "mcd_support".
#include <benchmark/benchmark.h>

#include <vector>

#include "ml/probabilistic/covariance/covariance.hpp"
#include "ml/probabilistic/discriminant/discriminant.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::probabilistic;

// Both discriminant benchmarks fill this with braces, so the initialisers must follow this member
// order: training rows, their labels, then the held-out rows.
struct Labelled {
  Matrix x;
  std::vector<double> y;
  Matrix test;
};

// The files are read once, on the first call; later calls, including those inside timed loops,
// only return the reference.
const Labelled& lda_input() {
  static const Labelled in{matrix_of("QUORVEL_ML_LX", "QUORVEL_ML_LSHAPE"), doubles_of("QUORVEL_ML_LY"),
                           matrix_of("QUORVEL_ML_LT", "QUORVEL_ML_LTSHAPE")};
  return in;
}
const Labelled& qda_input() {
  // The shapes come from QUORVEL_ML_QSHAPE and QUORVEL_ML_QTSHAPE, each "rows cols", which must be
  // set as well.
  static const Labelled in{matrix_of("QUORVEL_ML_QX", "QUORVEL_ML_QSHAPE"), doubles_of("QUORVEL_ML_QY"),
                           matrix_of("QUORVEL_ML_QT", "QUORVEL_ML_QTSHAPE")};
  return in;
}

// Fits and saves on the first call only, so the fit and predict benchmarks share one model
// whichever of them runs first. A failed fit or predict exits with code 2 before any timing.
const FittedLinearDiscriminantAnalysis& lda() {
  static const FittedLinearDiscriminantAnalysis f = [] {
    auto fitted = checked(fit_lda({}, lda_input().x, lda_input().y));
    save("lda_pred", checked(fitted.predict(lda_input().test)));
    return fitted;
  }();
  return f;
}
// Same scheme as lda(), with its own model and its own saved file.
const FittedQuadraticDiscriminantAnalysis& qda() {
  static const FittedQuadraticDiscriminantAnalysis f = [] {
    auto fitted = checked(fit_qda({}, qda_input().x, qda_input().y));
    save("qda_pred", checked(fitted.predict(qda_input().test)));
    return fitted;
  }();
  return f;
}

void BM_LdaFit(benchmark::State& state) {
  // Called for its side effects: it loads the inputs and writes lda_pred even when a filter
  // selects this benchmark alone. Without it the first timed iteration would include reading the
  // files.
  lda();
  for (auto _ : state) benchmark::DoNotOptimize(fit_lda({}, lda_input().x, lda_input().y));
}
void BM_LdaPredict(benchmark::State& state) {
  // Taken before the loop so that the fit stays out of the predict time.
  const FittedLinearDiscriminantAnalysis& fitted = lda();
  for (auto _ : state) benchmark::DoNotOptimize(fitted.predict(lda_input().test));
}
void BM_QdaFit(benchmark::State& state) {
  qda();
  for (auto _ : state) benchmark::DoNotOptimize(fit_qda({}, qda_input().x, qda_input().y));
}
void BM_QdaPredict(benchmark::State& state) {
  const FittedQuadraticDiscriminantAnalysis& fitted = qda();
  for (auto _ : state) benchmark::DoNotOptimize(fitted.predict(qda_input().test));
}

// The library may call this function several times while it settles the iteration count. The
// static input is read once, but the checked fit and the saves repeat on each call, outside the
// timed loop, and overwrite the same files.
void BM_LedoitWolfFit(benchmark::State& state) {
  static const Matrix x = matrix_of("QUORVEL_ML_WX", "QUORVEL_ML_WSHAPE");
  const FittedLedoitWolf fitted = checked(fit_ledoit_wolf({}, x));
  // save takes a span of doubles, so the single number goes in a one-element vector and makes an
  // 8-byte file.
  save("lw_shrinkage", std::vector<double>{fitted.shrinkage});
  save("lw_covariance", fitted.covariance.values());
  for (auto _ : state) benchmark::DoNotOptimize(fit_ledoit_wolf({}, x));
}

void BM_GraphicalLassoFit(benchmark::State& state) {
  static const Matrix x = matrix_of("QUORVEL_ML_GX", "QUORVEL_ML_GSHAPE");
  GraphicalLassoParams params;
  // Values are taken in argument order: "0.05 1e-4 100" gives alpha 0.05, tol 1e-4 and max_iter
  // 100.
  numbers_of("QUORVEL_ML_GLASSO", params.alpha, params.tol, params.max_iter);
  const FittedGraphicalLasso fitted = checked(fit_graphical_lasso(params, x));
  save("gl_precision", fitted.precision.values());
  // The iteration count is saved too, as a double because the output files hold only float64.
  save("gl_n_iter", std::vector<double>{static_cast<double>(fitted.n_iter)});
  for (auto _ : state) benchmark::DoNotOptimize(fit_graphical_lasso(params, x));
}

void BM_MinCovDetFit(benchmark::State& state) {
  static const Matrix x = matrix_of("QUORVEL_ML_MX", "QUORVEL_ML_MSHAPE");
  const MinCovDetParams params{.support_fraction = {}, .random_state = 0, .assume_centered = false};
  const FittedMinCovDet fitted = checked(fit_min_cov_det(params, x));
  // The range constructor converts each support element to double for save.
  save("mcd_support", std::vector<double>(fitted.support.begin(), fitted.support.end()));
  for (auto _ : state) benchmark::DoNotOptimize(fit_min_cov_det(params, x));
}

}  // namespace

// Registration order is the default run order, but the predict benchmarks don't depend on it,
// since lda() and qda() build their model on demand.
BENCHMARK(BM_LdaFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LdaPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QdaFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QdaPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedoitWolfFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphicalLassoFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinCovDetFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
