// The inference server, driven by bench_ml_inference.py, which writes the
// inputs and checks what these save under QUORVEL_ML_OUT against its Python
// before any time counts:
//   BM_CacheHit        a RandomForestRegressor (100 trees, every feature a
//                      candidate, random_state 1) fitted on QUORVEL_ML_TRAIN_X
//                      / _Y (shape QUORVEL_ML_TRAIN_SHAPE) and loaded as
//                      "forest"; one predict of QUORVEL_ML_ROWS_X (shape
//                      QUORVEL_ML_ROWS_SHAPE) fills the cache, then each
//                      iteration is one predict that hits it. Before that
//                      the served prediction must equal the forest's own,
//                      bit for bit; both are saved (served.f64, forest.f64).
//   BM_CacheHitThreads the same hits from 1 and 16 threads on one server
//                      (items per second: hits of all threads).
//   BM_LinearMiss      a linear model of QUORVEL_ML_COEF (its last value the
//                      intercept) loaded as "linear"; each iteration reloads
//                      it (not timed, which drops its cached predictions)
//                      and predicts the rows: a miss every time. The served
//                      prediction is saved (linear.f64).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "ml/engine/engine.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/linear/estimators.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::engine;
namespace ml_inputs = quorvel::bench::ml_inputs;

const Matrix& rows() {
  static const Matrix x = ml_inputs::matrix_of("QUORVEL_ML_ROWS_X", "QUORVEL_ML_ROWS_SHAPE");
  return x;
}

// The server with the forest loaded and its prediction of rows() cached,
// built once for every benchmark and thread.
InferenceServer& forest_server() {
  static InferenceServer* server = [] {
    const Matrix train = ml_inputs::matrix_of("QUORVEL_ML_TRAIN_X", "QUORVEL_ML_TRAIN_SHAPE");
    const std::vector<double> y = ml_inputs::doubles_of("QUORVEL_ML_TRAIN_Y");
    auto fitted = ml_inputs::checked(ensemble::fit_random_forest_regressor(
        {.max_features = static_cast<std::int64_t>(train.cols()), .random_state = 1, .n_estimators = 100},
        train.view(), y));
    const std::vector<double> own = ml_inputs::checked(fitted.predict(rows().view()));
    auto* s = new InferenceServer(InferenceConfig{.cache_ttl_secs = 3600});
    if (auto loaded = s->load_model(
            "forest", std::make_unique<ensemble::FittedEnsembleModel<ensemble::FittedRandomForestRegressor>>(
                          std::move(fitted)));
        !loaded) {
      std::cerr << loaded.error().to_string() << "\n";
      std::exit(2);
    }
    const std::vector<double> first = ml_inputs::checked(s->predict("forest", rows().view()));
    const std::vector<double> served = ml_inputs::checked(s->predict("forest", rows().view()));
    if (served != own || first != own || s->get_metrics().cache_hits != 1) {
      std::cerr << "the served prediction differs from the forest's own, or did not hit the cache\n";
      std::exit(2);
    }
    ml_inputs::save("forest", own);
    ml_inputs::save("served", served);
    return s;
  }();
  return *server;
}

void BM_CacheHit(benchmark::State& state) {
  InferenceServer& server = forest_server();
  for (auto _ : state) {
    auto y = server.predict("forest", rows().view());
    if (!y) return state.SkipWithError(y.error().to_string().c_str());
    benchmark::DoNotOptimize(y->data());
  }
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_CacheHitThreads(benchmark::State& state) {
  InferenceServer& server = forest_server();
  for (auto _ : state) {
    auto y = server.predict("forest", rows().view());
    if (!y) return state.SkipWithError(y.error().to_string().c_str());
    benchmark::DoNotOptimize(y->data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHitThreads)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime()->Threads(1)->Threads(16);

std::unique_ptr<DynFittedModel> linear_model() {
  std::vector<double> coef = ml_inputs::doubles_of("QUORVEL_ML_COEF");
  linear::FittedLinearRegression fitted;
  fitted.intercept = coef.back();
  coef.pop_back();
  fitted.n_features = coef.size();
  fitted.rank = coef.size();
  fitted.coef = std::move(coef);
  return std::make_unique<linear::FittedLinearModel<linear::FittedLinearRegression>>(std::move(fitted));
}

void BM_LinearMiss(benchmark::State& state) {
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 3600});
  std::vector<double> y;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto r = server.load_model("linear", linear_model()); !r) return state.SkipWithError(r.error().to_string().c_str());
    state.ResumeTiming();
    auto r = server.predict("linear", rows().view());
    if (!r) return state.SkipWithError(r.error().to_string().c_str());
    y = std::move(*r);
  }
  if (server.get_metrics().cache_hits != 0) return state.SkipWithError("a reloaded model's prediction hit the cache");
  ml_inputs::save("linear", y);
}
BENCHMARK(BM_LinearMiss)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
