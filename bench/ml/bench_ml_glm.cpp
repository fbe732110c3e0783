// The iterative linear fits, driven by bench_ml_glm.py, which writes the
// inputs (float64, row-major) and sets these figures beside scikit-learn:
//   BM_LogisticFit   QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows cols"), labels
//                    QUORVEL_ML_Y, QUORVEL_ML_LOGISTIC "C tol max_iter"
//   BM_SgdEpoch      QUORVEL_ML_SGD_X (QUORVEL_ML_SGD_SHAPE), QUORVEL_ML_SGD_Y,
//                    QUORVEL_ML_SGD "eta0 alpha": one epoch of SGDRegressor,
//                    squared error, L2, constant rate
//   BM_PoissonFit    QUORVEL_ML_GLM_X (QUORVEL_ML_GLM_SHAPE), counts
//                    QUORVEL_ML_GLM_Y, QUORVEL_ML_POISSON "alpha tol max_iter"
// Before timing, each writes its coefficients, intercept and iteration
// count once under QUORVEL_ML_OUT (<name>.f64); the epoch also writes the
// sample order its seed gives, for the script's numpy replay.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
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

// One data set per prefix ("", "SGD_", "GLM_"), loaded once.
const Data& data(const std::string& prefix) {
  static std::map<std::string, Data> loaded;
  auto it = loaded.find(prefix);
  if (it != loaded.end()) return it->second;
  std::size_t rows = 0, cols = 0;
  numbers_of(("QUORVEL_ML_" + prefix + "SHAPE").c_str(), rows, cols);
  auto x = Matrix::from_values(rows, cols, doubles_of(("QUORVEL_ML_" + prefix + "X").c_str()));
  if (!x.ok()) {
    std::cerr << x.error().to_string() << "\n";
    std::exit(2);
  }
  return loaded.emplace(prefix, Data{std::move(*x), doubles_of(("QUORVEL_ML_" + prefix + "Y").c_str())})
      .first->second;
}

template <class Params, class Fitted, class Record>
void fit_bench(benchmark::State& state, const Data& d, const Params& params, const char* name, Record record) {
  const LinearEstimator<Params> estimator(params);
  auto once = estimator.fit(d.x, d.y, {});
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  save(name, record(dynamic_cast<const FittedLinearModel<Fitted>&>(**once).model()));
  for (auto _ : state) benchmark::DoNotOptimize(estimator.fit(d.x, d.y, {}));
}

void BM_LogisticFit(benchmark::State& state) {
  LogisticRegressionParams p;
  numbers_of("QUORVEL_ML_LOGISTIC", p.C, p.tol, p.max_iter);
  fit_bench<LogisticRegressionParams, FittedLogisticRegression>(
      state, data(""), p, "logistic", [](const FittedLogisticRegression& f) {
        std::vector<double> out(f.coef.values().begin(), f.coef.values().end());
        out.push_back(f.intercept[0]);
        out.push_back(static_cast<double>(f.n_iter[0]));
        return out;
      });
}

void BM_SgdEpoch(benchmark::State& state) {
  SGDRegressorParams p;
  numbers_of("QUORVEL_ML_SGD", p.eta0, p.alpha);
  p.max_iter = 1;
  p.learning_rate = LearningRate::Constant;
  const Data& d = data("SGD_");
  MlRng rng = make_rng(p.random_state);
  const std::vector<std::size_t> order = shuffled_indices(rng, d.x.rows(), d.x.rows());
  save("sgd_order", std::vector<double>(order.begin(), order.end()));
  fit_bench<SGDRegressorParams, FittedSGDRegressor>(state, d, p, "sgd", [](const FittedSGDRegressor& f) {
    std::vector<double> out = f.coef;
    out.push_back(f.intercept);
    return out;
  });
}

void BM_PoissonFit(benchmark::State& state) {
  PoissonRegressorParams p;
  numbers_of("QUORVEL_ML_POISSON", p.alpha, p.tol, p.max_iter);
  fit_bench<PoissonRegressorParams, FittedGeneralizedLinearRegressor>(
      state, data("GLM_"), p, "poisson", [](const FittedGeneralizedLinearRegressor& f) {
        std::vector<double> out = f.coef;
        out.push_back(f.intercept);
        out.push_back(static_cast<double>(f.n_iter));
        return out;
      });
}

BENCHMARK(BM_LogisticFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgdEpoch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoissonFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
