// The linear estimators through their boxed interface, driven by
// bench_ml_linear.py, which writes the inputs (float64, row-major) and sets
// these figures beside scikit-learn and numpy:
//   BM_LinearRegressionFit   QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows cols"), QUORVEL_ML_Y
//   BM_RidgeFit              the same data, QUORVEL_ML_RIDGE_ALPHA
//   BM_ElasticNetFit         the same data, QUORVEL_ML_ENET "alpha l1_ratio tol max_iter"
//   BM_LassoFit              the same data, QUORVEL_ML_LASSO "alpha tol max_iter" (l1_ratio 1)
//   BM_Predict               the fitted LinearRegression on QUORVEL_ML_X
// Before timing, each writes its coefficients, intercept (and sweep count)
// or predictions once under QUORVEL_ML_OUT (<name>.f64) for the script to
// check against the peer's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ml/linear/linear.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::linear;

struct Data {
  Matrix x;
  std::vector<double> y;
};

const Data& data() {
  static const Data d = [] {
    std::size_t rows = 0, cols = 0;
    numbers_of("QUORVEL_ML_SHAPE", rows, cols);
    auto x = Matrix::from_values(rows, cols, doubles_of("QUORVEL_ML_X"));
    if (!x.ok()) {
      std::cerr << x.error().to_string() << "\n";
      std::exit(2);
    }
    return Data{std::move(*x), doubles_of("QUORVEL_ML_Y")};
  }();
  return d;
}

// Fits once, saves what `record` gives of the fitted record, then times fits.
template <class Params, class Fitted, class Record>
void fit_bench(benchmark::State& state, const Params& params, const char* name, Record record) {
  const Data& d = data();
  const LinearEstimator<Params> estimator(params);
  auto once = estimator.fit(d.x, d.y, {});
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  save(name, record(dynamic_cast<const FittedLinearModel<Fitted>&>(**once).model()));
  for (auto _ : state) benchmark::DoNotOptimize(estimator.fit(d.x, d.y, {}));
}

template <class F>
std::vector<double> coef_and_intercept(const F& f) {
  std::vector<double> out = f.coef;
  out.push_back(f.intercept);
  return out;
}

void BM_LinearRegressionFit(benchmark::State& state) {
  fit_bench<LinearRegressionParams, FittedLinearRegression>(state, {}, "ols",
                                                            coef_and_intercept<FittedLinearRegression>);
}

void BM_RidgeFit(benchmark::State& state) {
  double alpha = 0;
  numbers_of("QUORVEL_ML_RIDGE_ALPHA", alpha);
  fit_bench<RidgeParams, FittedRidge>(state, {alpha, true}, "ridge", coef_and_intercept<FittedRidge>);
}

void BM_ElasticNetFit(benchmark::State& state) {
  ElasticNetParams p;
  numbers_of("QUORVEL_ML_ENET", p.alpha, p.l1_ratio, p.tol, p.max_iter);
  fit_bench<ElasticNetParams, FittedElasticNet>(state, p, "enet", [](const FittedElasticNet& f) {
    std::vector<double> out = coef_and_intercept(f);
    out.push_back(static_cast<double>(f.n_iter));
    return out;
  });
}

void BM_LassoFit(benchmark::State& state) {
  ElasticNetParams p;
  p.l1_ratio = 1.0;
  numbers_of("QUORVEL_ML_LASSO", p.alpha, p.tol, p.max_iter);
  fit_bench<ElasticNetParams, FittedElasticNet>(state, p, "lasso", [](const FittedElasticNet& f) {
    std::vector<double> out = coef_and_intercept(f);
    out.push_back(static_cast<double>(f.n_iter));
    return out;
  });
}

void BM_Predict(benchmark::State& state) {
  const Data& d = data();
  auto model = LinearEstimator<LinearRegressionParams>().fit(d.x, d.y, {});
  if (!model.ok()) {
    state.SkipWithError(model.error().to_string().c_str());
    return;
  }
  auto once = (*model)->predict(d.x);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  save("predict", *once);
  save("predict_model",
       coef_and_intercept(dynamic_cast<const FittedLinearModel<FittedLinearRegression>&>(**model).model()));
  for (auto _ : state) benchmark::DoNotOptimize((*model)->predict(d.x));
}

BENCHMARK(BM_LinearRegressionFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RidgeFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElasticNetFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LassoFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Predict)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
