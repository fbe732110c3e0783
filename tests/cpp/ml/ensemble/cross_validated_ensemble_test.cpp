// Cross-validating the pool-parallel ensembles: their folds run on the pool
// and each member tree again inside a fold, yet the scores are the same
// bits on one thread as on all of them.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <vector>

#include "ensemble_test_support.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/model_selection/cross_validate.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::random_matrix;

TEST(CrossValidatedEnsemble, PoolSizeDoesNotChangeTheScores) {
  const Matrix features = random_matrix(300, 4, 9);
  std::vector<double> target;
  for (std::size_t i = 0; i < 300; ++i) target.push_back(features(i, 0) * features(i, 1) - features(i, 2));
  RandomForestRegressorParams forest_params;
  forest_params.n_estimators = 20;
  forest_params.random_state = 4;
  VotingRegressorParams voting_params;
  StackingParams stacking_params;
  const RandomForestRegressor forest(forest_params);
  const VotingRegressor voting(voting_params);
  const StackingRegressor stacking(stacking_params);
  const std::vector<const DynEstimator*> estimators{&forest, &voting, &stacking};
  const model_selection::KFold shuffled({0, 5, true});
  std::vector<std::vector<double>> wide;
  for (const DynEstimator* e : estimators) {
    auto scores = model_selection::cross_val_score(*e, features, target, shuffled, "r2");
    ASSERT_TRUE(scores.ok()) << scores.error().to_string();
    ASSERT_EQ(scores->size(), 5u);
    wide.push_back(*scores);
  }
  tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
  for (std::size_t i = 0; i < estimators.size(); ++i) {
    auto narrow = model_selection::cross_val_score(*estimators[i], features, target, shuffled, "r2");
    ASSERT_TRUE(narrow.ok());
    EXPECT_EQ(*narrow, wide[i]) << i;
  }
}

}  // namespace
}  // namespace quorvel::ml::ensemble
