// The isolation forest, AdaBoost and voting, driven by
// bench_ml_outliers_boosting.py, which writes the inputs (float64,
// row-major) and sets:
//   BM_IsolationForestFitScore  fit + score_samples on QUORVEL_ML_IX
//       (QUORVEL_ML_ISHAPE "rows cols"), 100 trees, max_samples 256,
//       random_state 1; the training scores are saved as iso_scores
//   BM_AdaBoostClassifierFit    50 stumps on QUORVEL_ML_XC / QUORVEL_ML_YC
//       (QUORVEL_ML_SHAPE), random_state 1; held-out labels: ada_cls
//   BM_VotingClassifierFit      the default members; held-out labels: vote_cls
// of QUORVEL_ML_TEST_XC (QUORVEL_ML_TEST_ROWS rows).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ml/ensemble/ensemble.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::ensemble;
using quorvel::Result;

auto isolation() {
  static const Matrix x = matrix_of("QUORVEL_ML_IX", "QUORVEL_ML_ISHAPE");
  auto forest = checked(fit_isolation_forest({.max_samples = 256, .random_state = 1, .n_estimators = 100}, x));
  return checked(forest.score_samples(x));
}

struct Classes {
  Matrix x, test;
  std::vector<double> y;
};
const Classes& classes() {
  static const Classes c{matrix_of("QUORVEL_ML_XC", "QUORVEL_ML_SHAPE"),
                         matrix_of("QUORVEL_ML_TEST_XC", "QUORVEL_ML_TEST_SHAPE"), doubles_of("QUORVEL_ML_YC")};
  return c;
}

void BM_IsolationForestFitScore(benchmark::State& state) {
  static const bool saved = (save("iso_scores", isolation()), true);
  (void)saved;
  for (auto _ : state) benchmark::DoNotOptimize(isolation());
}

template <class Fit>
void fit_bench(benchmark::State& state, const char* name, Fit fit) {
  static const bool saved = (save(name, checked(checked(fit()).predict(classes().test))), true);
  (void)saved;
  for (auto _ : state) benchmark::DoNotOptimize(fit());
}

void BM_AdaBoostClassifierFit(benchmark::State& s) {
  fit_bench(s, "ada_cls", [] { return fit_adaboost_classifier({.random_state = 1}, classes().x, classes().y); });
}
void BM_VotingClassifierFit(benchmark::State& s) {
  fit_bench(s, "vote_cls", [] { return fit_voting_classifier({}, classes().x, classes().y); });
}

}  // namespace

BENCHMARK(BM_IsolationForestFitScore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdaBoostClassifierFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VotingClassifierFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
