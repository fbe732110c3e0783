#include "ml/tree/cart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tree_test_support.hpp"

namespace quorvel::ml::tree {
namespace {

using testing::column_of_indices;
using testing::error_text;
using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

FittedDecisionTreeRegressor fit_regressor(MatrixView x, const std::vector<double>& y,
                                          DecisionTreeRegressorParams params = {}) {
  auto fitted = fit_decision_tree_regressor(params, x, y);
  EXPECT_TRUE(fitted.ok()) << error_text(fitted);
  return std::move(*fitted);
}

FittedDecisionTreeClassifier fit_classifier(MatrixView x, const std::vector<double>& y,
                                            DecisionTreeClassifierParams params = {}) {
  auto fitted = fit_decision_tree_classifier(params, x, y);
  EXPECT_TRUE(fitted.ok()) << error_text(fitted);
  return std::move(*fitted);
}

std::vector<double> predict(const auto& fitted, MatrixView x) {
  auto p = fitted.predict(x);
  EXPECT_TRUE(p.ok()) << error_text(p);
  return p.ok() ? *p : std::vector<double>{};
}

TEST(DecisionTree, RootSplitsBetweenTheMiddleValuesAndPredictsYBack) {
  const Matrix x = column_of_indices(4);
  const std::vector<double> y{0, 0, 1, 1};
  const auto reg = fit_regressor(x, y);
  ASSERT_EQ(reg.tree().node_count(), 3u);
  const TreeNode& root = reg.tree().nodes()[0];
  EXPECT_EQ(root.feature, 0u);
  EXPECT_EQ(root.value, 1.5);
  EXPECT_EQ(root.right, 2u);  // the left leaf is the next node
  EXPECT_EQ(predict(reg, x), y);
  EXPECT_EQ(reg.n_features(), 1u);

  const auto cls = fit_classifier(x, y);
  EXPECT_EQ(predict(cls, x), y);
  EXPECT_EQ(cls.n_classes(), 2u);
  EXPECT_EQ(cls.tree().nodes()[0].value, 1.5);
}

TEST(DecisionTree, DepthZeroIsOneLeafOfTheMeanOrMajority) {
  const Matrix x = column_of_indices(4);
  const auto reg = fit_regressor(x, {0, 0, 1, 1}, {.max_depth = 0});
  EXPECT_EQ(reg.tree().node_count(), 1u);
  EXPECT_EQ(predict(reg, x), (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
  const auto cls = fit_classifier(x, {3, 3, 3, 1}, {.max_depth = 0});
  EXPECT_EQ(predict(cls, x), (std::vector<double>{3, 3, 3, 3}));
}

TEST(DecisionTree, ZeroRowsPredictEmptyAndOtherWidthsAreRefused) {
  const Matrix x = column_of_indices(4);
  const auto reg = fit_regressor(x, {0, 0, 1, 1});
  const auto cls = fit_classifier(x, {0, 0, 1, 1});
  EXPECT_TRUE(predict(reg, Matrix(0, 1)).empty());
  EXPECT_TRUE(predict(cls, Matrix(0, 1)).empty());
  const Matrix wide(3, 2);
  EXPECT_EQ(error_text(reg.predict(wide)), "dimension mismatch: expected 1 features, got 2 features");
  EXPECT_EQ(error_text(cls.predict(wide)), "dimension mismatch: expected 1 features, got 2 features");
  EXPECT_EQ(error_text(reg.predict(Matrix(2, 0))), "dimension mismatch: expected 1 features, got 0 features");
}

TEST(DecisionTree, LabelsAreTruncatedAndTiesGoToTheLargerLabel) {
  const Matrix x = column_of_indices(4);
  EXPECT_EQ(predict(fit_classifier(x, {1.2, 1.7, 1.2, 1.7}), x), (std::vector<double>{1, 1, 1, 1}));
  const Matrix constant = matrix_of({{7}, {7}, {7}, {7}});
  const auto cls = fit_classifier(constant, {2, 2, 5, 5});
  EXPECT_EQ(cls.tree().node_count(), 1u);
  EXPECT_EQ(predict(cls, x), (std::vector<double>{5, 5, 5, 5}));
  // -0.5 truncates to class 0, as 0.4 does.
  const auto negative = fit_classifier(matrix_of({{0}, {1}}), {-0.5, 0.4});
  EXPECT_EQ(negative.n_classes(), 1u);
  EXPECT_EQ(predict(negative, matrix_of({{0}})), std::vector<double>{0.0});
}

TEST(DecisionTree, InputErrorsComeFirstAndUnchanged) {
  struct Case {
    const char* name;
    Matrix x;
    std::vector<double> y;
    const char* want;
  };
  const std::vector<Case> cases{
      {"three rows, two targets", column_of_indices(3), {1, 2},
       "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {"no rows", Matrix(0, 2), {}, "invalid input: X has 0 samples"},
      {"NaN target", column_of_indices(3), {1, kNaN, 2},
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"infinite target", column_of_indices(2), {1, -INFINITY},
       "invalid input: input contains Inf — scale or clip extreme values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(fit_decision_tree_regressor({}, c.x, c.y)), c.want);
    EXPECT_EQ(error_text(fit_decision_tree_classifier({}, c.x, c.y)), c.want);
  }
}

TEST(DecisionTree, NegativeCountsAreRefusedAtFit) {
  const Matrix x = column_of_indices(4);
  const std::vector<double> y{0, 0, 1, 1};
  EXPECT_EQ(error_text(fit_decision_tree_regressor({.max_depth = -1}, x, y)),
            "invalid parameter `max_depth`: must be >= 0, got -1");
  EXPECT_EQ(error_text(fit_decision_tree_classifier({.max_depth = -1}, x, y)),
            "invalid parameter `max_depth`: must be >= 0, got -1");
  EXPECT_EQ(error_text(fit_decision_tree_regressor({.min_samples_split = -3}, x, y)),
            "invalid parameter `min_samples_split`: must be >= 0, got -3");
  EXPECT_EQ(error_text(fit_decision_tree_classifier({.min_samples_split = -3}, x, y)),
            "invalid parameter `min_samples_split`: must be >= 0, got -3");
  // The length check still comes first.
  EXPECT_EQ(error_text(fit_decision_tree_regressor({.max_depth = -1}, x, std::vector<double>{1})),
            "dimension mismatch: expected X has 4 samples, got y has 1 samples");
}

TEST(DecisionTree, MinSamplesSplitIsTheSmallestNodeThatSplits) {
  const Matrix x = column_of_indices(4);
  const std::vector<double> y{0, 0, 1, 1};
  EXPECT_EQ(fit_regressor(x, y, {.min_samples_split = 4}).tree().node_count(), 3u);
  EXPECT_EQ(fit_regressor(x, y, {.min_samples_split = 5}).tree().node_count(), 1u);
  EXPECT_EQ(fit_classifier(x, y, {.min_samples_split = 4}).tree().node_count(), 3u);
  EXPECT_EQ(fit_classifier(x, y, {.min_samples_split = 5}).tree().node_count(), 1u);
  // min_node_size: a node needs more rows than that.
  EXPECT_EQ(fit_regressor(x, y, {.min_node_size = 4}).tree().node_count(), 1u);
  EXPECT_EQ(fit_regressor(x, y, {.min_node_size = 3}).tree().node_count(), 3u);
}

TEST(DecisionTree, EqualGainsGoToTheLowerColumnAndTheLowerThreshold) {
  const Matrix twins = matrix_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  const std::vector<double> y{0, 0, 1, 1};
  EXPECT_EQ(fit_regressor(twins, y).tree().nodes()[0].feature, 0u);
  EXPECT_EQ(fit_classifier(twins, y).tree().nodes()[0].feature, 0u);
  // y symmetric about the middle: thresholds 0.5 and 2.5 gain the same.
  const auto reg = fit_regressor(column_of_indices(4), {1, 0, 0, 1}, {.max_depth = 1});
  EXPECT_EQ(reg.tree().nodes()[0].value, 0.5);
}

TEST(DecisionTree, ValuesCloserThan1e15GiveNoThreshold) {
  const Matrix close = matrix_of({{1.0}, {1.0 + 4e-16}, {1.0}, {1.0 + 4e-16}});
  EXPECT_EQ(fit_regressor(close, {0, 1, 0, 1}).tree().node_count(), 1u);
  EXPECT_EQ(fit_classifier(close, {0, 1, 0, 1}).tree().node_count(), 1u);
}

TEST(DecisionTree, TheLeftSubtreeComesFirstInNodeOrder) {
  // y forces splits on both sides of the root: 0.5 | 1.5 | 2.5 | ...
  const Matrix x = column_of_indices(6);
  const auto reg = fit_regressor(x, {0, 10, 20, 30, 40, 50});
  const auto& nodes = reg.tree().nodes();
  ASSERT_EQ(nodes.size(), 11u);
  // Pre-order, left first: every split's left child follows it, and the
  // right child comes after the whole left subtree.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].is_leaf()) continue;
    EXPECT_GT(nodes[i].right, i + 1);
  }
  EXPECT_EQ(nodes[0].value, 2.5);
  EXPECT_EQ(nodes[1].value, 0.5);  // the root's left child splits rows 0..2 first
  EXPECT_EQ(predict(reg, x), (std::vector<double>{0, 10, 20, 30, 40, 50}));
}

TEST(DecisionTree, MissingValuesGoRightAndCountOnlyInTheParentOfTheRegressionGain) {
  // Column 0 misses the two rows with targets 5 and 6; the split is on the
  // rest, and the NaN rows land right at fit and prediction.
  const Matrix x = matrix_of({{0}, {1}, {kNaN}, {2}, {3}, {kNaN}});
  const std::vector<double> y{0, 0, 5, 1, 1, 6};
  const auto reg = fit_regressor(x, y, {.max_depth = 1});
  ASSERT_EQ(reg.tree().node_count(), 3u);
  EXPECT_EQ(reg.tree().nodes()[0].value, 1.5);
  const auto p = predict(reg, matrix_of({{0}, {kNaN}}));
  EXPECT_EQ(p[0], 0.0);
  EXPECT_DOUBLE_EQ(p[1], (5 + 1 + 1 + 6) / 4.0);  // the right leaf holds the NaN rows
  // A column whose values are all missing is never split.
  const Matrix missing = matrix_of({{kNaN, 0}, {kNaN, 1}, {kNaN, 2}});
  EXPECT_EQ(fit_regressor(missing, {0, 1, 1}).tree().nodes()[0].feature, 1u);
}

TEST(DecisionTree, MissingRowsCountOnTheLowerGiniSide) {
  // Values 0, 1, 2, 3 with labels 0, 0, 1, 1 and two NaN rows of label 1:
  // at 1.5, counting the NaN rows right gives two pure sides, the best
  // gain; the NaN rows themselves go right, to the label-1 leaf.
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}, {kNaN}, {kNaN}});
  const auto cls = fit_classifier(x, {0, 0, 1, 1, 1, 1});
  ASSERT_EQ(cls.tree().node_count(), 3u);
  EXPECT_EQ(cls.tree().nodes()[0].value, 1.5);
  EXPECT_EQ(predict(cls, matrix_of({{kNaN}, {0.5}})), (std::vector<double>{1, 0}));
  // NaN rows of label 0 instead: counting them left gives the pure sides,
  // yet the rows still go right, where labels 1, 1, 0, 0 tie to the larger.
  const auto other = fit_classifier(x, {0, 0, 1, 1, 0, 0}, {.max_depth = 1});
  EXPECT_EQ(other.tree().nodes()[0].value, 1.5);
  EXPECT_EQ(predict(other, matrix_of({{kNaN}})), std::vector<double>{1});
}

TEST(DecisionTree, ReadsStridedViewsInPlace) {
  // The transposed view of a 2 x 4 matrix is a 4 x 2 matrix with strides (1, 4).
  const Matrix stored = matrix_of({{0, 1, 2, 3}, {5, 5, 5, 5}});
  const MatrixView x = stored.view().transposed();
  const auto reg = fit_regressor(x, {0, 0, 1, 1});
  EXPECT_EQ(reg.tree().nodes()[0].feature, 0u);
  EXPECT_EQ(predict(reg, x), (std::vector<double>{0, 0, 1, 1}));
}

TEST(DecisionTree, ZeroColumnsGiveOneLeaf) {
  const Matrix x(3, 0);
  const auto reg = fit_regressor(x, {1, 2, 3});
  EXPECT_EQ(predict(reg, x), (std::vector<double>{2, 2, 2}));
  const auto cls = fit_classifier(x, {1, 2, 2});
  EXPECT_EQ(predict(cls, x), (std::vector<double>{2, 2, 2}));
}

}  // namespace
}  // namespace quorvel::ml::tree
