/*
 * Fits random forests on small generated data and compares them with reference values worked out
 * in the tests. fit_regressor and fit_classifier turn a failed fit into a test failure and hand
 * the fitted forest to predict, which does the same for a failed prediction. Reproducibility is
 * checked twice: between arenas of 1 and 8 threads, and against a replay of the seeds that belong
 * to the trees. Other tests pin the importances, the accuracy on fresh rows, the error texts, the
 * column checks in predict, and how labels become classes and votes are settled.
 */
#include "ml/ensemble/random_forest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "ensemble_test_support.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::in_arena;
using testing::matrix_of;
using testing::random_matrix;
using testing::step_targets;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Use this only for parameters that are expected to fit. Tests of refusals call
// fit_random_forest_regressor directly and read error_text instead.
FittedRandomForestRegressor fit_regressor(MatrixView x, const std::vector<double>& y,
                                          RandomForestRegressorParams params) {
  auto fitted = fit_random_forest_regressor(params, x, y);
  EXPECT_TRUE(fitted.ok()) << error_text(fitted);
  return std::move(*fitted);
}

FittedRandomForestClassifier fit_classifier(MatrixView x, const std::vector<double>& y,
                                            RandomForestClassifierParams params) {
  auto fitted = fit_random_forest_classifier(params, x, y);
  EXPECT_TRUE(fitted.ok()) << error_text(fitted);
  return std::move(*fitted);
}

// Serves both kinds of forest. On an error it records the failure and returns an empty vector, so
// the error value is not dereferenced and the caller's comparison can still run.
template <class Fitted>
std::vector<double> predict(const Fitted& f, MatrixView x) {
  auto p = f.predict(x);
  EXPECT_TRUE(p.ok()) << error_text(p);
  return p.ok() ? *p : std::vector<double>{};
}

TEST(RandomForest, ASeedGivesTheSameForestUnderAnyArena) {
  const Matrix x = random_matrix(120, 6, 3);
  const std::vector<double> y = step_targets(x);
  const RandomForestRegressorParams rp{.random_state = 42, .n_estimators = 24, .oob_score = true};
  const RandomForestClassifierParams cp{.random_state = 42, .n_estimators = 24, .oob_score = true};
  // The comparisons below are exact, even for sums of doubles. Members and rows must therefore be
  // combined in a fixed order: a sum that followed the thread schedule could change in its last
  // bits and fail here.
  const auto r1 = in_arena(1, [&] { return fit_regressor(x, y, rp); });
  const auto r8 = in_arena(8, [&] { return fit_regressor(x, y, rp); });
  testing::expect_same_members(r1.trees, r8.trees);
  // Comparing the out-of-bag rows shows that the row draws agree too, and not just the trees grown
  // from them.
  for (std::size_t i = 0; i < r1.trees.size(); ++i) EXPECT_EQ(r1.trees[i].oob_indices, r8.trees[i].oob_indices);
  EXPECT_EQ(r1.feature_importances, r8.feature_importances);
  // Two unset optionals compare equal, so without this check the next one could pass with no score
  // at all.
  ASSERT_TRUE(r1.oob_score.has_value());
  EXPECT_EQ(r1.oob_score, r8.oob_score);
  EXPECT_EQ(in_arena(1, [&] { return predict(r1, x); }), in_arena(8, [&] { return predict(r8, x); }));

  const auto c1 = in_arena(1, [&] { return fit_classifier(x, y, cp); });
  const auto c8 = in_arena(8, [&] { return fit_classifier(x, y, cp); });
  testing::expect_same_members(c1.trees, c8.trees);
  EXPECT_EQ(c1.oob_score, c8.oob_score);
  EXPECT_EQ(c1.feature_importances, c8.feature_importances);
  EXPECT_EQ(predict(c1, x), predict(c8, x));

  // Unseeded fits differ.
  RandomForestRegressorParams unseeded = rp;
  unseeded.random_state.reset();
  const auto a = fit_regressor(x, y, unseeded);
  const auto b = fit_regressor(x, y, unseeded);
  // A single tree with other out-of-bag rows is enough. With 24 trees drawing from 120 rows, a
  // chance match in every tree is negligible.
  bool any_differs = false;
  for (std::size_t i = 0; i < a.trees.size(); ++i) any_differs |= a.trees[i].oob_indices != b.trees[i].oob_indices;
  EXPECT_TRUE(any_differs);
}

TEST(RandomForest, MembersReplayTheirSeedsRowsBeforeColumns) {
  // n, d and the two optionals are the input; draws and k are the rows drawn and columns taken per
  // tree that must follow from them.
  struct Case {
    std::size_t n, d;
    std::optional<double> max_samples;
    std::optional<std::int64_t> max_features;
    std::size_t draws, k;
  };
  // A fraction above 1 is allowed, since a row may be drawn more than once: 2.0 of 5 rows is 10
  // draws. Without a fraction a tree draws n rows, here 7. The default column count is the root of
  // d rounded up, so 16 and 9 give exactly 4 and 3.
  const std::vector<Case> cases{
      {5, 10, 0.5, std::nullopt, 3, 4},  // 2.5 rounds half away; ceil(sqrt(10))
      {5, 16, 2.0, std::nullopt, 10, 4},
      {7, 9, std::nullopt, std::nullopt, 7, 3},
      {7, 3, std::nullopt, 8, 7, 3},  // max_features above d: all d, still shuffled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", d " + std::to_string(c.d));
    const Matrix x = random_matrix(c.n, c.d, 5);
    std::vector<double> y(c.n);
    std::iota(y.begin(), y.end(), 0.0);
    // oob_score must be on, because the out-of-bag rows compared below are not kept without it.
    const auto forest = fit_regressor(
        x, y, {.max_features = c.max_features, .max_samples = c.max_samples, .random_state = 9, .n_estimators = 12,
               .oob_score = true});
    EXPECT_EQ(forest.max_features, c.k);
    // The arguments repeat random_state and n_estimators of the fit above, so seeds[i] belongs to
    // tree i. Change them together.
    const auto seeds = kit::member_seeds(9, 12);
    for (std::size_t i = 0; i < forest.trees.size(); ++i) {
      // Columns are compared as a sequence, not as a set. In the last case 3 of 3 columns are
      // taken, so the set is always right and the order alone shows whether the shuffle was
      // replayed.
      const auto replay = testing::replay_bootstrap(seeds[i], c.n, c.draws, c.d, c.k);
      EXPECT_EQ(forest.trees[i].feature_indices, replay.columns) << i;
      // The drawn rows are checked through their complement, the rows of 0 to n - 1 that the
      // replay never drew.
      EXPECT_EQ(forest.trees[i].oob_indices, testing::undrawn(replay.rows, c.n)) << i;
    }
  }
}

TEST(RandomForest, ImportancesAreSelectionSharesAndEqualOobTargetsScoreZero) {
  const Matrix x = random_matrix(30, 4, 8);
  // Equal targets give a split nothing to gain, so the importances cannot come from split quality.
  // They must come from how often a column was handed to a tree.
  const std::vector<double> constant(30, 2.5);
  const auto forest = fit_regressor(x, constant, {.max_features = 2, .random_state = 1, .n_estimators = 10, .oob_score = true});
  ASSERT_EQ(forest.feature_importances.size(), 4u);
  EXPECT_NEAR(std::accumulate(forest.feature_importances.begin(), forest.feature_importances.end(), 0.0), 1.0, 1e-12);
  std::vector<double> counted(4, 0.0);
  for (const auto& t : forest.trees) {
    // Ten trees with two columns each make 20 choices, so each choice is worth 1/20. A column
    // given to 6 trees ends at 0.3.
    for (std::size_t c : t.feature_indices) counted[c] += 1.0 / 20.0;
  }
  for (std::size_t c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(forest.feature_importances[c], counted[c]);
  // Equal targets have no spread to explain. The score is then defined as 0, not 1 or NaN, even
  // though the predictions below are exact.
  EXPECT_EQ(forest.oob_score, std::optional<double>(0.0));
  EXPECT_EQ(predict(forest, x), std::vector<double>(30, 2.5));
  // Without oob_score the score stays unset and no out-of-bag rows are kept.
  const auto plain = fit_regressor(x, constant, {.random_state = 1, .n_estimators = 3});
  EXPECT_FALSE(plain.oob_score.has_value());
  EXPECT_TRUE(plain.trees[0].oob_indices.empty());
}

TEST(RandomForest, FitsTheDataItIsGiven) {
  const Matrix x = random_matrix(400, 2, 21);
  const std::vector<double> y = step_targets(x);
  // Another seed gives rows the forests have not been fitted on, labelled by the same step rule.
  const Matrix held = random_matrix(200, 2, 22);
  const std::vector<double> held_y = step_targets(held);
  const auto cls = fit_classifier(x, y, {.random_state = 3, .n_estimators = 30, .oob_score = true});
  auto accuracy = cls.score(held, held_y);
  ASSERT_TRUE(accuracy.ok());
  EXPECT_GT(*accuracy, 0.95);
  EXPECT_GT(*cls.oob_score, 0.95);
  const auto reg = fit_regressor(x, y, {.random_state = 3, .n_estimators = 30, .oob_score = true});
  EXPECT_GT(*reg.oob_score, 0.9);
}

TEST(RandomForest, ErrorsComeInTheirOrder) {
  const Matrix x = random_matrix(5, 3, 2);
  const std::vector<double> y{0, 1, 2, 3, 4};
  const Matrix too_many(std::size_t{1} << 20, 1);
  struct Case {
    const char* name;
    RandomForestRegressorParams params;
    const char* want;
  };
  // The first six cases fail on the parameter values themselves. A fraction of 0.0 passes those
  // checks, but 0.0 of 5 rows is 0 draws, so the error arises inside the first tree and is wrapped
  // with that tree's index.
  const std::vector<Case> cases{
      {"no members", {.n_estimators = 0}, "invalid parameter `n_estimators`: must be >= 1, got 0"},
      {"negative members", {.n_estimators = -1}, "invalid parameter `n_estimators`: must be >= 1, got -1"},
      {"negative depth", {.max_depth = -2}, "invalid parameter `max_depth`: must be >= 0, got -2"},
      {"negative columns", {.max_features = -1}, "invalid parameter `max_features`: must be >= 0, got -1"},
      {"negative split size", {.min_samples_split = -1},
       "invalid parameter `min_samples_split`: must be >= 0, got -1"},
      {"NaN fraction", {.max_samples = kNaN}, "invalid parameter `max_samples`: must not be NaN"},
      {"no rows drawn", {.max_samples = 0.0, .random_state = 1},
       "invalid input: tree 0 failed to fit: invalid input: X has 0 samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(fit_random_forest_regressor(c.params, x, y)), c.want);
  }
  // A draw count past the dense limit is refused before anything is drawn.
  const auto huge = fit_random_forest_regressor({.max_samples = 1e12}, x, y);
  EXPECT_EQ(error_text(huge), check_dense_size(5'000'000'000'000, 2).error().to_string());
  EXPECT_EQ(error_text(fit_random_forest_regressor({}, x, std::vector<double>{1})),
            "dimension mismatch: expected X has 5 samples, got y has 1 samples");
  EXPECT_EQ(error_text(fit_random_forest_classifier({.n_estimators = 0}, x, y)),
            "invalid parameter `n_estimators`: must be >= 1, got 0");
  EXPECT_EQ(error_text(fit_random_forest_classifier({}, x, std::vector<double>{0, 1, kNaN, 1, 0})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
}

TEST(RandomForest, PredictRefusesNarrowMatricesAndIgnoresSurplusColumns) {
  const Matrix x = random_matrix(40, 10, 4);
  const std::vector<double> y = step_targets(x);
  const auto reg = fit_regressor(x, y, {.random_state = 2, .n_estimators = 5});
  const auto cls = fit_classifier(x, y, {.random_state = 2, .n_estimators = 5});
  const Matrix narrow(3, 9);
  EXPECT_EQ(error_text(reg.predict(narrow)), "dimension mismatch: expected 10 features, got 9 features");
  EXPECT_EQ(error_text(cls.predict(narrow)), "dimension mismatch: expected 10 features, got 9 features");
  EXPECT_EQ(error_text(cls.vote_fractions(narrow)), "dimension mismatch: expected 10 features, got 9 features");
  // The two surplus columns hold NaN, so a tree that read them by mistake would be likely to take
  // another branch. Equal predictions show that the columns are found by their training index.
  Matrix wide(40, 12);
  for (std::size_t i = 0; i < 40; ++i) {
    for (std::size_t j = 0; j < 12; ++j) wide(i, j) = j < 10 ? x(i, j) : kNaN;
  }
  EXPECT_EQ(predict(reg, wide), predict(reg, x));
  EXPECT_EQ(predict(cls, wide), predict(cls, x));
  // No rows with the right column count is valid input. The helper also checks for success, so an
  // error cannot pass as an empty answer.
  EXPECT_TRUE(predict(cls, Matrix(0, 10)).empty());
}

TEST(RandomForest, ClassesAreTruncatedLabelsInBitOrderAndLaterClassesWinTies) {
  const Matrix x = random_matrix(40, 2, 6);
  std::vector<double> labels(40);
  // The cast to int comes before the subtraction, because i is unsigned and 0 - 2 would wrap. The
  // labels cycle through -2, -1, 0 and 1.
  for (std::size_t i = 0; i < 40; ++i) labels[i] = static_cast<double>(static_cast<int>(i % 4) - 2);
  const auto forest = fit_classifier(x, labels, {.random_state = 1, .n_estimators = 4});
  // Read as unsigned bits, negative doubles sort after positive ones because of the sign bit, and
  // a larger magnitude gives a larger pattern. Hence 0, 1, -1, -2.
  EXPECT_EQ(forest.classes.values(), (std::vector<double>{0, 1, -1, -2}));
  EXPECT_EQ(forest.n_classes(), 4u);

  // Two members split evenly between 1 and -1: the later class, -1.
  FittedRandomForestClassifier even;
  even.classes = kit::ClassList::of_labels(std::vector<double>{-1, 1});
  even.n_features = 1;
  for (double v : {1.0, -1.0}) {
    // Each hand-built member uses column 0, has no out-of-bag rows and is a single leaf that
    // answers v, so the two classes get one vote each whatever the input.
    even.trees.push_back({{0}, {}, tree::FittedDecisionTreeClassifier(testing::leaf_tree(v), 1, 2)});
  }
  EXPECT_EQ(predict(even, Matrix(2, 1)), (std::vector<double>{-1, -1}));
  auto shares = even.vote_fractions(Matrix(1, 1));
  ASSERT_TRUE(shares.ok());
  EXPECT_EQ(shares->values()[0], 0.5);

  // Labels 0.5 and 1.5: the members predict 0 and 1, which are the classes,
  // so the votes count and the out-of-bag score is set.
  const Matrix ordered = testing::matrix_of({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  const std::vector<double> halves{0.5, 0.5, 0.5, 0.5, 1.5, 1.5, 1.5, 1.5};
  const auto halved = fit_classifier(ordered, halves, {.random_state = 4, .n_estimators = 20, .oob_score = true});
  EXPECT_EQ(halved.classes.values(), (std::vector<double>{0, 1}));
  // A tree that drew neither row 3 nor row 4 may cut elsewhere, so the clean change between them
  // rests on the majority of the 20 trees.
  EXPECT_EQ(predict(halved, ordered), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_TRUE(halved.oob_score.has_value());
}

}  // namespace
}  // namespace quorvel::ml::ensemble
