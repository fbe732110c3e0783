// PLS regression and the Bernoulli RBM, driven by bench_ml_pls_rbm.py, which
// writes the inputs (float64, row-major) and sets these figures beside
// scikit-learn:
//   BM_PlsFit/k      PLSRegression (scale, max_iter 500, tol 1e-6) with k
//                    components on QUORVEL_ML_PX (QUORVEL_ML_PSHAPE "rows
//                    cols"), QUORVEL_ML_PY
//   BM_PlsPredict/k  that model's predict of the same rows
//   BM_RbmFit        BernoulliRBM on QUORVEL_ML_RX (QUORVEL_ML_RSHAPE), "h
//                    batch rate n_iter seed" from QUORVEL_ML_RBM
// Before timing, each saves what the script checks under QUORVEL_ML_OUT:
// "pls_pred_<k>" (the predictions of every row), "rbm_weights",
// "rbm_hidden_bias", "rbm_visible_bias".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ml/probabilistic/cross_decomposition/pls.hpp"
#include "ml/probabilistic/rbm/bernoulli_rbm.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::probabilistic;

const Matrix& px() {
  static const Matrix m = matrix_of("QUORVEL_ML_PX", "QUORVEL_ML_PSHAPE");
  return m;
}
const std::vector<double>& py() {
  static const std::vector<double> y = doubles_of("QUORVEL_ML_PY");
  return y;
}

PlsParams pls_params(std::int64_t components) {
  return PlsParams{.n_components = components, .max_iter = 500, .tol = 1e-6, .scale = true};
}

const FittedPLS& pls(std::int64_t components) {
  static std::map<std::int64_t, FittedPLS> fitted;
  auto found = fitted.find(components);
  if (found == fitted.end()) {
    FittedPLS f = checked(PlsRegressionFamily::fit(pls_params(components), px(), py()));
    save("pls_pred_" + std::to_string(components), checked(f.predict(px())));
    found = fitted.emplace(components, std::move(f)).first;
  }
  return found->second;
}

void BM_PlsFit(benchmark::State& state) {
  const std::int64_t k = state.range(0);
  pls(k);
  for (auto _ : state) benchmark::DoNotOptimize(PlsRegressionFamily::fit(pls_params(k), px(), py()));
}
void BM_PlsPredict(benchmark::State& state) {
  const FittedPLS& fitted = pls(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(fitted.predict(px()));
}

void BM_RbmFit(benchmark::State& state) {
  static const Matrix x = matrix_of("QUORVEL_ML_RX", "QUORVEL_ML_RSHAPE");
  std::int64_t h = 0, batch = 0, n_iter = 0;
  double rate = 0.0;
  std::uint64_t seed = 0;
  numbers_of("QUORVEL_ML_RBM", h, batch, rate, n_iter, seed);
  BernoulliRbmParams params{.random_state = seed, .n_components = h, .learning_rate = rate, .batch_size = batch,
                            .n_iter = n_iter};
  const FittedBernoulliRbm fitted = checked(fit_bernoulli_rbm(params, x));
  save("rbm_weights", fitted.weights.values());
  save("rbm_hidden_bias", fitted.hidden_bias);
  save("rbm_visible_bias", fitted.visible_bias);
  for (auto _ : state) benchmark::DoNotOptimize(fit_bernoulli_rbm(params, x));
}

}  // namespace

BENCHMARK(BM_PlsFit)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlsPredict)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbmFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
