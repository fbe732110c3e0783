// The robust and Bayesian linear fits through their boxed interface, driven
// by bench_ml_robust.py, which writes a training set and a held-out set
// (float64, row-major) per benchmark and sets these figures beside
// scikit-learn:
//   BM_HuberFit, BM_RansacFit, BM_TheilSenFit, BM_BayesianRidgeFit, BM_ArdFit
// each reading QUORVEL_ML_<NAME>_X / _Y / _TEST (QUORVEL_ML_<NAME>_SHAPE
// "rows cols test_rows"; RANSAC also QUORVEL_ML_RANSAC_TRIALS). Before
// timing, each saves its held-out predictions (and its iteration count,
// where it has one) under QUORVEL_ML_OUT for the script to score against
// the peer's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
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
  Matrix test;
};

Data load(const std::string& name) {
  std::size_t rows = 0, cols = 0, test_rows = 0;
  const std::string prefix = "QUORVEL_ML_" + name;
  numbers_of((prefix + "_SHAPE").c_str(), rows, cols, test_rows);
  auto x = Matrix::from_values(rows, cols, doubles_of((prefix + "_X").c_str()));
  auto test = Matrix::from_values(test_rows, cols, doubles_of((prefix + "_TEST").c_str()));
  if (!x.ok() || !test.ok()) {
    std::cerr << "bad shapes for " << name << "\n";
    std::exit(2);
  }
  return Data{std::move(*x), doubles_of((prefix + "_Y").c_str()), std::move(*test)};
}

// The iterations a fitted model ran, where it counts them.
template <class Fitted>
double iterations_of(const DynFittedModel& model) {
  return static_cast<double>(dynamic_cast<const FittedLinearModel<Fitted>&>(model).model().n_iter);
}

template <class Fitted, class Params>
void fit_bench(benchmark::State& state, const char* name, const Params& params) {
  const Data d = load(name);
  const LinearEstimator<Params> estimator(params);
  auto once = estimator.fit(d.x, d.y, {});
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  auto predicted = (*once)->predict(d.test);
  if (!predicted.ok()) {
    state.SkipWithError(predicted.error().to_string().c_str());
    return;
  }
  save(name, *predicted);
  if constexpr (requires(const Fitted& f) { f.n_iter; }) {
    const double n_iter = iterations_of<Fitted>(**once);
    save(std::string(name) + "_n_iter", std::span<const double>(&n_iter, 1));
  }
  for (auto _ : state) benchmark::DoNotOptimize(estimator.fit(d.x, d.y, {}));
}

void BM_HuberFit(benchmark::State& state) { fit_bench<FittedHuberRegressor>(state, "HUBER", HuberRegressorParams{}); }
// As many trials as the peer ran (its dynamic stop cannot be turned off).
void BM_RansacFit(benchmark::State& state) {
  RANSACRegressorParams params;
  numbers_of("QUORVEL_ML_RANSAC_TRIALS", params.max_trials);
  fit_bench<FittedRANSACRegressor>(state, "RANSAC", params);
}
void BM_TheilSenFit(benchmark::State& state) {
  fit_bench<FittedTheilSenRegressor>(state, "THEILSEN", TheilSenRegressorParams{});
}
void BM_BayesianRidgeFit(benchmark::State& state) {
  fit_bench<FittedBayesianRidge>(state, "BAYES", BayesianRidgeParams{});
}
void BM_ArdFit(benchmark::State& state) { fit_bench<FittedARDRegression>(state, "ARD", ARDRegressionParams{}); }

BENCHMARK(BM_HuberFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RansacFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TheilSenFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BayesianRidgeFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArdFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
