// The naive Bayes classifiers, driven by bench_ml_probabilistic.py, which
// writes the inputs (float64, row-major) and sets these figures beside
// scikit-learn:
//   BM_GaussianFit        GaussianNB fit on QUORVEL_ML_GX (QUORVEL_ML_GSHAPE
//                         "rows cols"), QUORVEL_ML_GY, var_smoothing 1e-9
//   BM_GaussianPredict    that model's predict of the same rows
//   BM_MultinomialFit     MultinomialNB fit on QUORVEL_ML_DX (QUORVEL_ML_DSHAPE),
//                         QUORVEL_ML_DY, alpha 1
//   BM_MultinomialPredict that model's predict of the same rows
//   BM_BernoulliFit       BernoulliNB fit on the same data, alpha 1, threshold 0
//   BM_BernoulliPredict   that model's predict of the same rows
// Before timing, the fits save theta, var and the predictions ("g_theta",
// "g_var", "g_pred"), and each discrete model its feature_log_prob and the
// log-probabilities of the first QUORVEL_ML_CHECK_ROWS rows ("m_flp",
// "m_logp", "b_flp", "b_logp") under QUORVEL_ML_OUT, for the script to check
// against the peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ml/probabilistic/naive_bayes.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::probabilistic;

template <class R>
auto checked(R r) {
  if (!r.ok()) {
    std::cerr << r.error().to_string() << "\n";
    std::exit(2);
  }
  return std::move(*r);
}

const Matrix& gx() {
  static const Matrix m = matrix_of("QUORVEL_ML_GX", "QUORVEL_ML_GSHAPE");
  return m;
}
const std::vector<double>& gy() {
  static const std::vector<double> y = doubles_of("QUORVEL_ML_GY");
  return y;
}
const Matrix& dx() {
  static const Matrix m = matrix_of("QUORVEL_ML_DX", "QUORVEL_ML_DSHAPE");
  return m;
}
const std::vector<double>& dy() {
  static const std::vector<double> y = doubles_of("QUORVEL_ML_DY");
  return y;
}

// The first check rows of X, as a matrix of their own.
Matrix head(const Matrix& x) {
  std::size_t rows = 0;
  numbers_of("QUORVEL_ML_CHECK_ROWS", rows);
  rows = std::min(rows, x.rows());
  Matrix out(rows, x.cols());
  std::copy_n(x.values().begin(), rows * x.cols(), out.values().begin());
  return out;
}

const FittedGaussianNB& gaussian() {
  static const FittedGaussianNB f = [] {
    FittedGaussianNB fitted = checked(fit_gaussian_nb({}, gx(), gy()));
    save("g_theta", fitted.theta.values());
    save("g_var", fitted.var.values());
    save("g_pred", checked(fitted.predict(gx())));
    return fitted;
  }();
  return f;
}

const FittedDiscreteNB& multinomial() {
  static const FittedDiscreteNB f = [] {
    FittedDiscreteNB fitted = checked(fit_multinomial_nb({}, dx(), dy()));
    save("m_flp", fitted.feature_log_prob.values());
    save("m_logp", checked(fitted.predict_log_proba(head(dx()))).values());
    save("m_pred", checked(fitted.predict(dx())));
    return fitted;
  }();
  return f;
}

const FittedDiscreteNB& bernoulli() {
  static const FittedDiscreteNB f = [] {
    FittedDiscreteNB fitted = checked(fit_bernoulli_nb({}, dx(), dy()));
    save("b_flp", fitted.feature_log_prob.values());
    save("b_logp", checked(fitted.predict_log_proba(head(dx()))).values());
    save("b_pred", checked(fitted.predict(dx())));
    return fitted;
  }();
  return f;
}

void BM_GaussianFit(benchmark::State& state) {
  gaussian();
  for (auto _ : state) benchmark::DoNotOptimize(fit_gaussian_nb({}, gx(), gy()));
}
void BM_GaussianPredict(benchmark::State& state) {
  const auto& f = gaussian();
  for (auto _ : state) benchmark::DoNotOptimize(f.predict(gx()));
}
void BM_MultinomialFit(benchmark::State& state) {
  multinomial();
  for (auto _ : state) benchmark::DoNotOptimize(fit_multinomial_nb({}, dx(), dy()));
}
void BM_MultinomialPredict(benchmark::State& state) {
  const auto& f = multinomial();
  for (auto _ : state) benchmark::DoNotOptimize(f.predict(dx()));
}
void BM_BernoulliFit(benchmark::State& state) {
  bernoulli();
  for (auto _ : state) benchmark::DoNotOptimize(fit_bernoulli_nb({}, dx(), dy()));
}
void BM_BernoulliPredict(benchmark::State& state) {
  const auto& f = bernoulli();
  for (auto _ : state) benchmark::DoNotOptimize(f.predict(dx()));
}

}  // namespace

BENCHMARK(BM_GaussianFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultinomialFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultinomialPredict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BernoulliFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BernoulliPredict)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
