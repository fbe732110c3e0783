// The automated model search and the workflow run, driven by
// bench_ml_automl.py, which writes the inputs (QUORVEL_ML_X with shape
// QUORVEL_ML_SHAPE, QUORVEL_ML_Y, the fold seed QUORVEL_ML_SEED) and checks
// what these save under QUORVEL_ML_OUT against the peer before any time
// counts:
//   folds.f64          the test fold of every row: the shuffled 5-fold KFold
//                      of the seed, the folds both benchmarks search over,
//                      saved before anything is timed
//   BM_AutoMlRegress   AutoMl::regress with 5 folds and that seed, no budget
//                      or limit; saves each regression candidate's best score
//                      in table order (NaN for one that failed) and the best
//                      candidate's index and score (automl.f64)
//   BM_WorkflowRun     an untracked, unregistered workflow: a
//                      DecisionTreeRegressor over max_depth 2, 4, 6, 8 on the
//                      same folds; saves the best max_depth and score
//                      (workflow.f64)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ml/engine/engine.hpp"
#include "ml/model_selection/splitters.hpp"
#include "ml/tree/estimators.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::engine;
namespace ml_inputs = quorvel::bench::ml_inputs;

struct Inputs {
  Matrix x;
  std::vector<double> y;
  std::uint64_t seed = 0;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i{ml_inputs::matrix_of("QUORVEL_ML_X", "QUORVEL_ML_SHAPE"), ml_inputs::doubles_of("QUORVEL_ML_Y"), 0};
    ml_inputs::numbers_of("QUORVEL_ML_SEED", i.seed);
    const auto folds = ml_inputs::checked(model_selection::kfold_split(
        model_selection::KFoldConfig{.random_state = i.seed, .n_splits = 5, .shuffle = true}, i.x.rows()));
    std::vector<double> test_fold(i.x.rows(), -1.0);
    for (std::size_t f = 0; f < folds.size(); ++f) {
      for (std::size_t row : folds[f].test) test_fold[row] = static_cast<double>(f);
    }
    ml_inputs::save("folds", test_fold);
    return i;
  }();
  return in;
}

void BM_AutoMlRegress(benchmark::State& state) {
  const Inputs& in = inputs();
  AutoMlConfig config;
  config.cv_folds = 5;
  config.random_state = in.seed;
  std::vector<double> saved;
  for (auto _ : state) {
    auto r = AutoMl::regress(in.x, in.y, config);
    if (!r) return state.SkipWithError(r.error().to_string().c_str());
    const std::vector<AutoMlCandidate> table = regression_candidates();
    saved.assign(table.size() + 2, std::numeric_limits<double>::quiet_NaN());
    for (const EstimatorRanking& e : r->rankings) {
      for (std::size_t k = 0; k < table.size(); ++k) {
        if (table[k].name == e.estimator_name) saved[k] = e.best_score;
        if (table[k].name == r->best_estimator_name) saved[table.size()] = static_cast<double>(k);
      }
    }
    saved[table.size() + 1] = r->best_score;
  }
  ml_inputs::save("automl", saved);
}
BENCHMARK(BM_AutoMlRegress)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WorkflowRun(benchmark::State& state) {
  const Inputs& in = inputs();
  std::vector<double> saved;
  for (auto _ : state) {
    MlEngine engine;
    auto workflow = MlWorkflowBuilder()
                        .estimator(std::make_shared<const tree::DecisionTreeRegressorEstimator>())
                        .param_grid({{"max_depth",
                                      {ParamValue::integer(2), ParamValue::integer(4), ParamValue::integer(6),
                                       ParamValue::integer(8)}}})
                        .scoring("r2")
                        .cv(5)
                        .cv_seed(in.seed)
                        .data(in.x, in.y)
                        .build();
    if (!workflow) return state.SkipWithError(workflow.error().to_string().c_str());
    auto r = std::move(*workflow).run(engine);
    if (!r) return state.SkipWithError(r.error().to_string().c_str());
    const std::int64_t* depth = r->best_params.at("max_depth").as_int();
    saved = {depth ? static_cast<double>(*depth) : -1.0, r->best_score};
  }
  ml_inputs::save("workflow", saved);
}
BENCHMARK(BM_WorkflowRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
