/*
 * Tests the extra-trees regressor and classifier, mostly on small data whose trees can be worked
 * out by hand. One test replays a tree's first random draw from its member seed and finds it again
 * as the root threshold. Others cover the number of columns per tree, equal results for any arena
 * size, the cases that end in a single leaf, error texts, tie votes, and accuracy on rows kept out
 * of training.
 */
#include "ml/ensemble/extra_trees.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "ensemble_test_support.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::in_arena;
using testing::matrix_of;
using testing::random_matrix;
using testing::step_targets;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

FittedExtraTreesRegressor fit_regressor(MatrixView x, const std::vector<double>& y, ExtraTreesParams params) {
  auto fitted = fit_extra_trees_regressor(params, x, y);
  EXPECT_TRUE(fitted.ok()) << error_text(fitted);
  return std::move(*fitted);
}

FittedExtraTreesClassifier fit_classifier(MatrixView x, const std::vector<double>& y, ExtraTreesParams params) {
  auto fitted = fit_extra_trees_classifier(params, x, y);
  EXPECT_TRUE(fitted.ok()) << error_text(fitted);
  return std::move(*fitted);
}

// A failed prediction is reported here and turned into an empty vector, because gtest's ASSERT
// macros cannot be used in a function that returns a value.
template <class Fitted>
std::vector<double> predict(const Fitted& f, MatrixView x) {
  auto p = f.predict(x);
  EXPECT_TRUE(p.ok()) << error_text(p);
  return p.ok() ? *p : std::vector<double>{};
}

TEST(ExtraTrees, ColumnsPerTreeAreTheCeilingOfTheRoot) {
  // Pairs of column count and expected columns per tree: the root of 10 is about 3.16 and goes up
  // to 4, while 9 and 16 have whole roots and stay at 3 and 4.
  for (const auto& [d, k] : std::vector<std::pair<std::size_t, std::size_t>>{{10, 4}, {9, 3}, {1, 1}, {16, 4}}) {
    const Matrix x = random_matrix(20, d, 7);
    const auto forest = fit_regressor(x, step_targets(x), {.random_state = 1, .n_estimators = 3});
    for (const auto& t : forest.trees) {
      EXPECT_EQ(t.columns.size(), k) << d;
      // A tree's importances run parallel to its own columns, so they have k entries and not d.
      EXPECT_EQ(t.importances.size(), k) << d;
    }
  }
}

TEST(ExtraTrees, TheFirstThresholdIsTheTreesFirstDrawAcrossTheRange) {
  // One column (its shuffle draws nothing), rows 0 and 1: the root draws
  // u from the tree's generator and splits at 0 + (1 - 0) x u.
  const Matrix x = matrix_of({{0}, {1}});
  const auto forest = fit_regressor(x, {0, 1}, {.random_state = 5, .n_estimators = 2});
  const auto seeds = kit::member_seeds(5, 2);
  for (std::size_t i = 0; i < 2; ++i) {
    MlRng g(seeds[i]);
    // The top 53 bits of the draw scaled by 2^-53 give a double in [0, 1) without rounding, so the
    // threshold can be compared exactly.
    const double u = static_cast<double>(g.next_u64() >> 11) * 0x1p-53;
    const auto& nodes = forest.trees[i].root.nodes();
    // The threshold falls between the two values and parts the rows, which gives a root and two
    // leaves. In a split node, value holds the threshold.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].value, u);
  }
  // Each leaf holds one row, so every tree answers that row's own target and the mean over the
  // trees is exact.
  EXPECT_EQ(predict(forest, x), (std::vector<double>{0, 1}));
}

TEST(ExtraTrees, ASeedGivesTheSameForestUnderAnyArena) {
  const Matrix x = random_matrix(150, 5, 13);
  const std::vector<double> y = step_targets(x);
  const ExtraTreesParams params{.random_state = 77, .n_estimators = 20};
  const auto r1 = in_arena(1, [&] { return fit_regressor(x, y, params); });
  const auto r8 = in_arena(8, [&] { return fit_regressor(x, y, params); });
  testing::expect_same_members(r1.trees, r8.trees);
  // Bit equality also pins the order of summing: adding the trees' importances in the order
  // threads finish could change the last digits.
  EXPECT_EQ(r1.feature_importances, r8.feature_importances);
  EXPECT_EQ(in_arena(1, [&] { return predict(r1, x); }), in_arena(8, [&] { return predict(r8, x); }));
  const auto c1 = in_arena(1, [&] { return fit_classifier(x, y, params); });
  const auto c8 = in_arena(8, [&] { return fit_classifier(x, y, params); });
  testing::expect_same_members(c1.trees, c8.trees);
  EXPECT_EQ(predict(c1, x), predict(c8, x));
  // Importances are scaled to sum to 1; the tolerance allows for rounding in the division and the
  // sum.
  EXPECT_NEAR(std::accumulate(c1.feature_importances.begin(), c1.feature_importances.end(), 0.0), 1.0, 1e-12);

  // With random_state unset, two fits must not share a seed, so their first trees are expected to
  // differ on the same data.
  const auto a = fit_regressor(x, y, {.n_estimators = 3});
  const auto b = fit_regressor(x, y, {.n_estimators = 3});
  EXPECT_NE(a.trees[0].root, b.trees[0].root);
}

TEST(ExtraTrees, LeavesWhenNothingCanSplit) {
  const Matrix x = random_matrix(12, 3, 2);
  std::vector<double> y(12);
  std::iota(y.begin(), y.end(), 0.0);
  // Depth 0, or more rows needed than there are: one leaf per tree.
  for (const ExtraTreesParams& p : {ExtraTreesParams{.max_depth = 0, .random_state = 1, .n_estimators = 3},
                                    ExtraTreesParams{.random_state = 1, .n_estimators = 3, .min_samples_split = 13}}) {
    const auto reg = fit_regressor(x, y, p);
    for (const auto& t : reg.trees) EXPECT_EQ(t.root.node_count(), 1u);
    // The targets 0 to 11 sum to 66, and 66 / 12 = 5.5 is exact, so the mean of three equal trees
    // is exact too.
    EXPECT_EQ(predict(reg, x), std::vector<double>(12, 5.5));
    // Classes 1, 2 and 3 have four rows each, so every one-leaf tree faces a tie and the
    // prediction rests on the tie rule alone.
    const auto cls = fit_classifier(x, {1, 1, 2, 2, 2, 2, 1, 1, 3, 3, 3, 3}, p);
    EXPECT_EQ(predict(cls, x), std::vector<double>(12, 3));  // 2 and 3 tie; 3 comes later
  }
  // A constant target, or columns constant over all rows: one-leaf trees.
  const auto constant = fit_regressor(x, std::vector<double>(12, 4.0), {.random_state = 2, .n_estimators = 3});
  for (const auto& t : constant.trees) EXPECT_EQ(t.root.node_count(), 1u);
  // The targets vary here but both columns are constant, so no threshold can part the rows.
  const auto flat = fit_classifier(Matrix(12, 2), {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
                                   {.random_state = 2, .n_estimators = 3});
  for (const auto& t : flat.trees) EXPECT_EQ(t.root.node_count(), 1u);
  // Without a split there is no importance to share out. The total is 0, and the result must stay
  // 0 and not become NaN through a division by it.
  for (double v : flat.feature_importances) EXPECT_EQ(v, 0.0);
}

TEST(ExtraTrees, ErrorsAndWidths) {
  const Matrix x = random_matrix(30, 10, 4);
  const std::vector<double> y = step_targets(x);
  EXPECT_EQ(error_text(fit_extra_trees_regressor({.n_estimators = 0}, x, y)),
            "invalid parameter `n_estimators`: must be >= 1, got 0");
  EXPECT_EQ(error_text(fit_extra_trees_classifier({.n_estimators = -1}, x, y)),
            "invalid parameter `n_estimators`: must be >= 1, got -1");
  EXPECT_EQ(error_text(fit_extra_trees_classifier({.max_features = -4}, x, y)),
            "invalid parameter `max_features`: must be >= 0, got -4");
  // One NaN among 30 targets is enough for a refusal; x itself has none.
  std::vector<double> nan_y = y;
  nan_y[3] = kNaN;
  EXPECT_EQ(error_text(fit_extra_trees_regressor({}, x, nan_y)),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  EXPECT_EQ(error_text(fit_extra_trees_regressor({}, Matrix(0, 3), std::vector<double>{})),
            "invalid input: X has 0 samples");

  const auto reg = fit_regressor(x, y, {.random_state = 3, .n_estimators = 4});
  const auto cls = fit_classifier(x, y, {.random_state = 3, .n_estimators = 4});
  EXPECT_EQ(error_text(reg.predict(Matrix(2, 9))), "dimension mismatch: expected 10 features, got 9 features");
  EXPECT_EQ(error_text(cls.predict(Matrix(2, 9))), "dimension mismatch: expected 10 features, got 9 features");
  // Copies the ten trained columns and adds an eleventh. Predictions must not change, since trees
  // look columns up by index and a wider matrix is accepted, while nine columns are refused above.
  Matrix wide(30, 11);
  for (std::size_t i = 0; i < 30; ++i) {
    for (std::size_t j = 0; j < 10; ++j) wide(i, j) = x(i, j);
  }
  EXPECT_EQ(predict(reg, wide), predict(reg, x));
  EXPECT_EQ(predict(cls, wide), predict(cls, x));
  // Scoring against an empty target vector gives a successful result holding NaN, not an error,
  // even though x has 30 rows.
  auto s = cls.score(x, std::vector<double>{});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(std::isnan(*s));
}

TEST(ExtraTrees, ClassesComeFromTheKitAndTiesGoToTheLaterClass) {
  const Matrix x = random_matrix(16, 2, 9);
  std::vector<double> y(16);
  // The labels 0.5 and 1.5 are cut to the classes 0 and 1, so no prediction may return the
  // fractional values.
  for (std::size_t i = 0; i < 16; ++i) y[i] = i % 2 ? 1.5 : 0.5;
  const auto cls = fit_classifier(x, y, {.random_state = 8, .n_estimators = 5});
  EXPECT_EQ(cls.classes.values(), (std::vector<double>{0, 1}));
  for (double p : predict(cls, x)) EXPECT_TRUE(p == 0.0 || p == 1.0);

  FittedExtraTreesClassifier even;
  even.classes = kit::ClassList::of_labels(std::vector<double>{1, -1});
  even.n_features = 1;
  // The tree voting 1 is added last, yet -1 is expected: the tie is settled by the order of the
  // classes, not by the order of the trees.
  for (double v : {-1.0, 1.0}) even.trees.push_back({{0}, testing::leaf_tree(v), {0}});
  EXPECT_EQ(predict(even, Matrix(1, 1)), std::vector<double>{-1});
}

TEST(ExtraTrees, LearnsAStep) {
  const Matrix x = random_matrix(400, 2, 31);
  // Another seed gives rows the forest was not trained on, so memorising the training set is not
  // enough to pass.
  const Matrix held = random_matrix(200, 2, 32);
  const auto cls = fit_classifier(x, step_targets(x), {.random_state = 1, .n_estimators = 30});
  auto accuracy = cls.score(held, step_targets(held));
  ASSERT_TRUE(accuracy.ok());
  // The targets take the values 0, 1 and 2, and more than 180 of the 200 rows must be predicted
  // right.
  EXPECT_GT(*accuracy, 0.9);
}

}  // namespace
}  // namespace quorvel::ml::ensemble
