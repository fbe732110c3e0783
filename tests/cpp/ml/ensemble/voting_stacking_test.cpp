/*
 * Tests voting and stacking by rebuilding their results from single decision trees. tree_predict
 * fits one tree and predicts with it; the voting test averages such predictions, and expected_meta
 * arranges them by fold into the matrix that the final tree of a stack must have learned from. The
 * reference trees are fitted with the same settings and rows as the ensemble's, so results can be
 * compared exactly or to within rounding. The other tests pin tie breaking, the order in which bad
 * input is refused, and what the parameter maps can change.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ensemble_test_support.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"
#include "ml/model_selection/splitters.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Needs at least two columns. The target is the square of the first plus or minus 1 by the sign of
// the second: (2, -1) gives 4 - 1 = 3. Trees of different depth therefore give different
// predictions.
std::vector<double> wavy(const Matrix& x) {
  std::vector<double> y(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) y[i] = x(i, 0) * x(i, 0) + (x(i, 1) > 0 ? 1.0 : -1.0);
  return y;
}

// Fits on x and y but predicts on a separate matrix, so it serves for in-sample and out-of-fold
// predictions. A TreeSpec gives two settings; the third stays at 1, as it does for the final tree
// in the stacking test.
std::vector<double> tree_predict(const TreeSpec& spec, MatrixView x, VectorView y, MatrixView at) {
  auto t = tree::fit_decision_tree_regressor({spec.max_depth, spec.min_samples_split, 1}, x, y);
  EXPECT_TRUE(t.ok());
  return *t->predict(at);
}

TEST(Voting, RegressorIsTheWeightedMeanOfItsMembers) {
  const Matrix x = random_matrix(60, 2, 4);
  const std::vector<double> y = wavy(x);
  const VotingRegressorParams defaults;
  for (const auto& weights : {std::vector<double>{1, 1, 1}, std::vector<double>{2, 1, 1}}) {
    VotingRegressorParams params;
    // Equal weights are left unset here, so the first round checks that missing weights are filled
    // in with ones.
    if (weights[0] != 1) params.weights = weights;
    auto fitted = fit_voting_regressor(params, x, y);
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    EXPECT_EQ(fitted->weights, weights);
    std::vector<double> want(60, 0.0);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto p = tree_predict(defaults.estimators[i], x, y, x);
      // Weights multiply first and the total divides once at the end: with 2, 1, 1 a row gets (2a
      // + b + c) / 4 for member predictions a, b and c.
      for (std::size_t r = 0; r < 60; ++r) want[r] += weights[i] * p[r];
    }
    const double total = weights[0] + weights[1] + weights[2];
    auto got = fitted->predict(x);
    ASSERT_TRUE(got.ok());
    for (std::size_t r = 0; r < 60; ++r) EXPECT_DOUBLE_EQ((*got)[r], want[r] / total);
  }
  // The default lists differ in their first tree, depth 2 for regression and depth 1 for
  // classification.
  EXPECT_EQ(defaults.estimators, (std::vector<TreeSpec>{{2, 2}, {3, 2}, {5, 2}}));
  EXPECT_EQ(VotingClassifierParams{}.estimators, (std::vector<TreeSpec>{{1, 2}, {3, 2}, {5, 2}}));
}

// A leaf (depth 0) and a full tree disagree on the last row: an even split
// goes to the later class, -1 after 1 in bit-pattern order.
TEST(Voting, ClassifierTiesGoToTheLaterClass) {
  const Matrix x = matrix_of({{0}, {1}, {2}});
  const std::vector<double> y{1, 1, -1};
  VotingClassifierParams params{.estimators = {{0, 2}, {5, 2}}};
  auto even = fit_voting_classifier(params, x, y);
  ASSERT_TRUE(even.ok()) << error_text(even);
  EXPECT_EQ(even->classes.values(), (std::vector<double>{1, -1}));
  // The first two rows have both votes for 1. On the last row the leaf says 1, the majority of the
  // targets, and the full tree says -1, so the tie rule decides.
  EXPECT_EQ(*even->predict(x), (std::vector<double>{1, 1, -1}));
  EXPECT_EQ(*even->score(x, y), 1.0);
  // The last row now has 1.0 for class 1 against 0.5 for -1. The tie rule is not reached, and the
  // leaf wins.
  params.weights = std::vector<double>{1.0, 0.5};
  auto leaning = fit_voting_classifier(params, x, y);
  ASSERT_TRUE(leaning.ok());
  EXPECT_EQ(*leaning->predict(x), (std::vector<double>{1, 1, 1}));
}

TEST(Voting, RefusalsComeInOrder) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}});
  const std::vector<double> y{0, 1, 1};
  // The target is a parameter, unlike in cls, so that cases can pass a wrong length or a NaN.
  const auto reg = [&](std::vector<TreeSpec> members, std::optional<std::vector<double>> weights,
                       VectorView target) {
    return error_text(fit_voting_regressor({std::move(members), std::move(weights)}, x, target));
  };
  const auto cls = [&](std::vector<TreeSpec> members, std::optional<std::vector<double>> weights) {
    return error_text(fit_voting_classifier({std::move(members), std::move(weights)}, x, y));
  };
  const std::vector<TreeSpec> two{{1, 2}, {2, 2}}, three{{1, 2}, {2, 2}, {3, 2}};
  const std::string zero_sum = "invalid parameter `weights`: must have a non-zero finite sum";
  struct Case {
    const char* what;
    std::string got, want;
  };
  // The first two cases break two rules at once, and the message shows which check runs first: the
  // target length before the empty list, then the empty list before the weight count. An infinite
  // sum is refused like a zero one, since dividing by it gives no usable mean.
  const std::vector<Case> cases{
      {"length before the empty list", reg({}, std::nullopt, std::vector<double>{1, 2}),
       "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {"empty before the weights", reg({}, std::vector<double>{1}, y),
       "invalid input: VotingRegressor requires at least one estimator"},
      {"classifier empty", cls({}, std::nullopt), "invalid input: VotingClassifier requires at least one estimator"},
      {"weight count", reg(three, std::vector<double>{1, 1}, y),
       "invalid input: weights length (2) must match estimators length (3)"},
      {"weights summing to 0", reg(two, std::vector<double>{1, -1}, y), zero_sum},
      {"zeros", cls(two, std::vector<double>{0.0, -0.0}), zero_sum},
      {"NaN weight", cls(two, std::vector<double>{1.0, kNaN}), zero_sum},
      {"infinite sum", reg(two, std::vector<double>{kInf, 1.0}, y), zero_sum},
      {"NaN target", reg(two, std::nullopt, std::vector<double>{0, kNaN, 1}),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"member count", reg({{-1, 2}}, std::nullopt, y), "invalid parameter `max_depth`: must be >= 0, got -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Negative weights with a non-zero sum are kept: they subtract votes.
  EXPECT_TRUE(fit_voting_regressor({two, std::vector<double>{2, -1}}, x, y).ok());
}

TEST(Voting, PredictWantsTheTrainingColumnCountAndMapsAreFixed) {
  const Matrix x = random_matrix(10, 2, 2);
  auto r = fit_voting_regressor({}, x, wavy(x));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(error_text(r->predict(Matrix(1, 1))), "dimension mismatch: expected 2 features, got 1 features");
  // Voting wants the exact column count. Surplus columns are refused here, whereas a random forest
  // ignores them.
  EXPECT_EQ(error_text(r->predict(Matrix(1, 3))), "dimension mismatch: expected 2 features, got 3 features");
  EXPECT_EQ(get_params(VotingRegressorParams{}), (ParamMap{{"n_estimators", ParamValue::integer(3)}}));
  // n_estimators is reported from the member list but cannot be set through the map: asking for 1
  // leaves the three default trees in place.
  EXPECT_EQ(with_params(VotingClassifierParams{}, {{"n_estimators", ParamValue::integer(1)}}),
            VotingClassifierParams{});
}

// The meta tree's training matrix, rebuilt from the folds.
Matrix expected_meta(const StackingParams& params, MatrixView x, VectorView y) {
  const std::size_t n = x.rows(), b = params.estimators.size();
  model_selection::KFoldConfig config;
  // There cannot be more folds than rows, so cv is capped: 4 rows with cv 10 give 4 folds of one
  // row each. The remaining settings keep their defaults, and the rebuilt matrix matches only if
  // the fit splits the same way.
  config.n_splits = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(params.cv));
  auto folds = model_selection::kfold_split(config, n);
  EXPECT_TRUE(folds.ok());
  // Base model predictions take the first b columns, and with passthrough the columns of x follow
  // them.
  Matrix meta(n, b + (params.passthrough ? x.cols() : 0));
  for (const auto& fold : *folds) {
    Matrix train(fold.train.size(), x.cols()), test(fold.test.size(), x.cols());
    std::vector<double> yt;
    for (std::size_t i = 0; i < fold.train.size(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) train(i, j) = x(fold.train[i], j);
      yt.push_back(y[fold.train[i]]);
    }
    for (std::size_t i = 0; i < fold.test.size(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) test(i, j) = x(fold.test[i], j);
    }
    for (std::size_t j = 0; j < b; ++j) {
      const auto p = tree_predict(params.estimators[j], train, yt, test);
      // A row's position in the fold is mapped back to its row in x. The test parts of the folds
      // cover each row once, so each cell is written once, by a tree that was not fitted on that
      // row.
      for (std::size_t i = 0; i < fold.test.size(); ++i) meta(fold.test[i], j) = p[i];
    }
  }
  if (params.passthrough) {
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t j = 0; j < x.cols(); ++j) meta(r, b + j) = x(r, j);
    }
  }
  return meta;
}

TEST(Stacking, TheMetaTreeLearnsFromOutOfFoldPredictions) {
  struct Case {
    std::size_t n;
    std::int64_t cv;
    bool passthrough;
  };
  // 23 rows do not divide evenly into 5 folds, 4 rows force the cap on cv, and the third case adds
  // the input columns.
  for (const Case c : {Case{23, 5, false}, Case{4, 10, false}, Case{17, 3, true}}) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " cv " + std::to_string(c.cv));
    const Matrix x = random_matrix(c.n, 3, c.n);
    const std::vector<double> y = wavy(x);
    const StackingParams params{.cv = c.cv, .passthrough = c.passthrough};
    auto fitted = fit_stacking_regressor(params, x, y);
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    const Matrix meta = expected_meta(params, x, y);
    // Two base models give 2 columns, and passthrough adds the 3 of x to make 5.
    EXPECT_EQ(fitted->final_model.n_features(), c.passthrough ? 5u : 2u);
    auto final_tree = tree::fit_decision_tree_regressor({3, 2, 1}, meta, y);
    ASSERT_TRUE(final_tree.ok());
    // Comparing the trees themselves is stricter than comparing predictions, since a different
    // matrix could still lead to the same answers on a few rows.
    EXPECT_EQ(fitted->final_model.tree(), final_tree->tree());
    // Predict: the base models fitted on all rows feed the meta tree.
    Matrix at(c.n, meta.cols());
    for (std::size_t j = 0; j < 2; ++j) {
      const auto p = tree_predict(params.estimators[j], x, y, x);
      for (std::size_t r = 0; r < c.n; ++r) at(r, j) = p[r];
    }
    // The condition includes passthrough, so the loop does nothing when the meta matrix has just
    // the two prediction columns.
    for (std::size_t r = 0; c.passthrough && r < c.n; ++r) {
      for (std::size_t j = 0; j < 3; ++j) at(r, 2 + j) = x(r, j);
    }
    EXPECT_EQ(*fitted->predict(x), *final_tree->predict(at));
  }
}

TEST(Stacking, ClassifierStacksPredictedLabels) {
  const Matrix x = random_matrix(30, 2, 11);
  std::vector<double> y(30);
  for (std::size_t i = 0; i < 30; ++i) y[i] = x(i, 0) + x(i, 1) > 0 ? 2.0 : -1.0;
  auto fitted = fit_stacking_classifier({}, x, y);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // The positive label comes first because classes are in bit-pattern order, where the sign bit
  // puts -1 after 2.
  EXPECT_EQ(fitted->classes.values(), (std::vector<double>{2, -1}));
  // Each base model contributes one column of labels. One column per class would make 4 here.
  EXPECT_EQ(fitted->final_model.n_features(), 2u);
  auto score = fitted->score(x, y);
  ASSERT_TRUE(score.ok());
  EXPECT_GT(*score, 0.8);
}

TEST(Stacking, RefusalsComeInOrder) {
  const Matrix x = matrix_of({{0, 1, 2}, {1, 0, 2}, {2, 2, 2}});
  const std::vector<double> y{0, 1, 1};
  struct Case {
    const char* what;
    std::string got, want;
  };
  // Two cases are wrong in two ways and fix the order of checks: an empty list is reported before
  // cv 0, and cv 0 before the single row. The other cases break one rule each.
  const std::vector<Case> cases{
      {"empty before cv", error_text(fit_stacking_regressor({.estimators = {}, .cv = 0}, x, y)),
       "invalid input: StackingRegressor requires at least one base estimator"},
      {"classifier empty", error_text(fit_stacking_classifier({.estimators = {}}, x, y)),
       "invalid input: StackingClassifier requires at least one base estimator"},
      {"cv 1", error_text(fit_stacking_regressor({.cv = 1}, x, y)), "invalid parameter `cv`: must be >= 2"},
      {"cv -3", error_text(fit_stacking_classifier({.cv = -3}, x, y)), "invalid parameter `cv`: must be >= 2"},
      {"one sample", error_text(fit_stacking_regressor({}, Matrix(1, 3), std::vector<double>{1})),
       "invalid input: StackingRegressor requires at least 2 samples"},
      {"one sample, classifier", error_text(fit_stacking_classifier({.cv = 0}, Matrix(1, 3), std::vector<double>{1})),
       "invalid parameter `cv`: must be >= 2"},
      {"classifier one sample", error_text(fit_stacking_classifier({}, Matrix(1, 3), std::vector<double>{1})),
       "invalid input: StackingClassifier requires at least 2 samples"},
      {"NaN target", error_text(fit_stacking_regressor({}, x, std::vector<double>{0, kNaN, 1})),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  auto fitted = fit_stacking_regressor({}, x, y);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // Like voting, a stack refuses surplus columns as well as missing ones.
  EXPECT_EQ(error_text(fitted->predict(Matrix(1, 4))), "dimension mismatch: expected 3 features, got 4 features");
  EXPECT_EQ(error_text(fitted->predict(Matrix(1, 2))), "dimension mismatch: expected 3 features, got 2 features");
}

TEST(Stacking, ParameterMaps) {
  EXPECT_EQ(get_params(StackingParams{}),
            (ParamMap{{"cv", ParamValue::integer(5)}, {"n_estimators", ParamValue::integer(2)},
                      {"passthrough", ParamValue::boolean(false)}}));
  // cv and passthrough are taken from the map, while n_estimators is ignored, so the list of base
  // trees stays as it was.
  const StackingParams changed = with_params(StackingParams{}, {{"cv", ParamValue::integer(3)},
                                                                {"passthrough", ParamValue::boolean(true)},
                                                                {"n_estimators", ParamValue::integer(7)}});
  EXPECT_EQ(changed.cv, 3);
  EXPECT_TRUE(changed.passthrough);
  EXPECT_EQ(changed.estimators, StackingParams{}.estimators);
  // The value type counts: a real 3.0 is not converted to an integer, and cv keeps its default of
  // 5 without an error.
  EXPECT_EQ(with_params(StackingParams{}, {{"cv", ParamValue::real(3.0)}}), StackingParams{});
}

}  // namespace
}  // namespace quorvel::ml::ensemble
