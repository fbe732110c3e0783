/*
 * Tests the bagged regressor and classifier by replaying the members' random draws and comparing
 * them with the fitted trees. kit::member_seeds gives one seed per member, and a single generator
 * made from it yields the rows first and the columns second, so a replay has to keep that order.
 * The other tests compare fits made in arenas of one and eight threads, match error texts, and
 * check class labels, vote ties and accepted widths.
 */
#include "ml/ensemble/bagging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "ensemble_test_support.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::in_arena;
using testing::random_matrix;
using testing::step_targets;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed prediction
// is recorded with its error text and becomes an empty vector, so the caller's comparison still
// runs without reading a missing value.
template <class Fitted>
std::vector<double> predict(const Fitted& f, MatrixView x) {
  auto p = f.predict(x);
  EXPECT_TRUE(p.ok()) << error_text(p);
  return p.ok() ? *p : std::vector<double>{};
}

// The member's tree is a leaf of the mean of its rows' targets when it
// may not split, which shows which rows were drawn when y is a power of
// two per row.
TEST(Bagging, MembersDrawRowsThenColumnsFromTheirSeeds) {
  struct Case {
    std::size_t n, d;
    double max_samples, max_features;
    bool bootstrap;
    std::size_t rows, k;
  };
  // rows and k are the counts expected from n x max_samples and d x max_features. Only drawing
  // with replacement may pass n: 5 x 2.0 gives 10 rows, while 6 x 3.0 = 18 is cut to 6.
  const std::vector<Case> cases{
      {5, 10, 0.5, 1.0, true, 3, 10},   // 2.5 rounds half away; all columns, shuffled
      {5, 10, 2.0, 0.04, true, 10, 1},  // 0.4 rounds to 0, raised to 1
      {6, 4, 0.5, 0.5, false, 3, 2},    // without replacement: a shuffle's first rows
      {6, 4, 3.0, 0.5, false, 6, 2},    // at most n
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", bootstrap " + std::to_string(c.bootstrap));
    const Matrix x(c.n, c.d);  // constant columns: every member is one leaf
    std::vector<double> y(c.n);
    // Targets are whole numbers up to 32, so their sums are exact in any order and the leaf mean
    // can be compared with EXPECT_EQ. Rows 0, 1 and 3, for instance, give 11 / 3.
    for (std::size_t i = 0; i < c.n; ++i) y[i] = static_cast<double>(1u << i);
    const BaggingParams params{.random_state = 3, .n_estimators = 8, .max_samples = c.max_samples,
                               .max_features = c.max_features, .bootstrap = c.bootstrap};
    auto fitted = fit_bagging_regressor(params, x, y);
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    const auto seeds = kit::member_seeds(3, 8);
    for (std::size_t i = 0; i < 8; ++i) {
      // Rows and columns come from this one stream, so an extra or missing row draw would shift
      // the column shuffle as well.
      MlRng g(seeds[i]);
      std::vector<std::size_t> rows;
      if (c.bootstrap) {
        for (std::size_t r = 0; r < c.rows; ++r) rows.push_back(static_cast<std::size_t>(kit::draw_row(g, c.n)));
      } else {
        rows = shuffled_indices(g, c.n, c.rows);
      }
      const auto columns = shuffled_indices(g, c.d, c.k);
      const auto& member = fitted->estimators[i];
      // Compared in drawn order, not as a set, so the case that keeps all 10 columns still checks
      // the shuffle.
      EXPECT_EQ(member.feature_indices, columns) << i;
      double sum = 0;
      for (std::size_t r : rows) sum += y[r];
      EXPECT_EQ(member.tree.tree().nodes()[0].value, sum / static_cast<double>(rows.size())) << i;
    }
  }
}

TEST(Bagging, ASeedGivesTheSameModelUnderAnyArena) {
  const Matrix x = random_matrix(90, 4, 17);
  const std::vector<double> y = step_targets(x);
  const BaggingParams params{.random_state = 5, .n_estimators = 16, .max_samples = 0.8, .max_features = 0.75};
  const auto r1 = in_arena(1, [&] { return *fit_bagging_regressor(params, x, y); });
  const auto r8 = in_arena(8, [&] { return *fit_bagging_regressor(params, x, y); });
  testing::expect_same_members(r1.estimators, r8.estimators);
  EXPECT_EQ(in_arena(1, [&] { return predict(r1, x); }), in_arena(8, [&] { return predict(r8, x); }));
  // The targets 0, 1 and 2 from step_targets serve here as class labels.
  const auto c1 = in_arena(1, [&] { return *fit_bagging_classifier(params, x, y); });
  const auto c8 = in_arena(8, [&] { return *fit_bagging_classifier(params, x, y); });
  testing::expect_same_members(c1.estimators, c8.estimators);
  EXPECT_EQ(predict(c1, x), predict(c8, x));
}

TEST(Bagging, ErrorsComeInTheirOrder) {
  const Matrix x = random_matrix(5, 3, 2);
  const std::vector<double> y{0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    BaggingParams params;
    const char* want;
  };
  // Each case changes one setting and leaves the others at their defaults. A max_samples of 0 is
  // not raised to 1 as a tiny max_features is: the member gets no rows, and its tree's own error
  // comes back wrapped with the member's index.
  const std::vector<Case> cases{
      {"no members", {.n_estimators = 0}, "invalid parameter `n_estimators`: must be >= 1, got 0"},
      {"negative depth", {.max_depth = -1}, "invalid parameter `max_depth`: must be >= 0, got -1"},
      {"NaN rows", {.max_samples = kNaN}, "invalid parameter `max_samples`: must not be NaN"},
      {"NaN columns", {.max_features = kNaN}, "invalid parameter `max_features`: must not be NaN"},
      {"no rows drawn", {.max_samples = 0.0}, "invalid input: bagged tree 0 failed: invalid input: X has 0 samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(fit_bagging_regressor(c.params, x, y)), c.want);
    EXPECT_EQ(error_text(fit_bagging_classifier(c.params, x, y)), c.want);
  }
  // 5 rows x 1e12 asks for 5e12 drawn rows of 3 columns. The wanted text is taken from
  // check_dense_size, so this test follows any change to its limit or wording.
  EXPECT_EQ(error_text(fit_bagging_regressor({.max_samples = 1e12}, x, y)),
            check_dense_size(5'000'000'000'000, 3).error().to_string());
}

TEST(Bagging, ClassesVotesAndWidths) {
  const Matrix x = random_matrix(40, 3, 3);
  std::vector<double> y(40);
  // Class labels are cut to whole numbers, 1.5 to 1 and 0.5 to 0, which is why the predictions
  // below are compared with std::trunc(y[i]).
  for (std::size_t i = 0; i < 40; ++i) y[i] = x(i, 0) > 0 ? 1.5 : 0.5;
  const auto cls = *fit_bagging_classifier({.random_state = 2, .n_estimators = 9}, x, y);
  EXPECT_EQ(cls.classes.values(), (std::vector<double>{0, 1}));
  const auto p = predict(cls, x);
  std::size_t right = 0;
  for (std::size_t i = 0; i < 40; ++i) right += p[i] == std::trunc(y[i]);
  EXPECT_GT(right, 36u);
  EXPECT_EQ(error_text(cls.predict(Matrix(1, 2))), "dimension mismatch: expected 3 features, got 2 features");

  // Two hand-made members vote 1 and -1 once each. The class list holds 1 before -1 and the tie
  // goes to the later entry, so the answer is -1.
  FittedBaggingClassifier even;
  even.classes = kit::ClassList::of_labels(std::vector<double>{-1, 1});
  EXPECT_EQ(even.classes.values(), (std::vector<double>{1, -1}));
  even.n_features = 1;
  for (double v : {1.0, -1.0}) even.estimators.push_back({{0}, tree::FittedDecisionTreeClassifier(testing::leaf_tree(v), 1, 2)});
  // Three columns are accepted by a model of one feature, whereas a row narrower than the model
  // was refused above.
  EXPECT_EQ(predict(even, Matrix(1, 3)), std::vector<double>{-1});
}

}  // namespace
}  // namespace quorvel::ml::ensemble
