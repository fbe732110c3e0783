// Inputs at the edges through both fits: deep trees on a small stack,
// missing and extreme values, no columns. Run under the address and
// undefined-behaviour sanitizers by scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "ml/ensemble/kit/labels.hpp"
#include "ml/tree/cart.hpp"
#include "tree_test_support.hpp"

namespace quorvel::ml::tree {
namespace {

using testing::column_of_indices;
using testing::error_text;
using testing::matrix_of;
using testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TreeReliability, AHugeDepthFitsPredictsAndDropsOnA256KiBStack) {
  // Alternating labels along one column: every split peels one row, so the
  // tree is 4,999 splits deep; a recursive build, walk or drop would need
  // far more stack than this thread has.
  constexpr std::size_t n = 5000;
  const Matrix x = column_of_indices(n);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>(i % 2);
  // The limit has to be given explicitly, because an unset depth stops at 100 as the next test
  // shows.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  // Both results live outside the lambda so they outlast the small thread, and the runner joins
  // that thread before they are read. A failed ASSERT inside leaves only the lambda; the zeros
  // then make the checks at the end fail too.
  double accuracy = 0.0;
  std::size_t depth = 0;
  testing::run_on_small_stack(256 * 1024, [&] {
    {
      auto fitted = fit_decision_tree_classifier({.max_depth = huge}, x, y);
      ASSERT_TRUE(fitted.ok()) << error_text(fitted);
      auto p = fitted->predict(x);
      ASSERT_TRUE(p.ok());
      accuracy = ensemble::kit::accuracy(*p, y);
      depth = fitted->tree().depth();
    }  // dropped here, on the small stack
    // This model is also dropped on the small stack, when the lambda returns.
    auto reg = fit_decision_tree_regressor({.max_depth = huge}, x, y);
    ASSERT_TRUE(reg.ok()) << error_text(reg);
    auto p = reg->predict(x);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, y);
  });
  EXPECT_EQ(accuracy, 1.0);
  // A balanced tree over 5,000 rows needs only about 13 levels, so passing 1,000 proves that the
  // deep shape was really built.
  EXPECT_GT(depth, 1000u);
}

TEST(TreeReliability, TheUnsetDepthStopsAtOneHundred) {
  // Peeling one row per split, 400 alternating rows would go 399 levels deep, so it is the limit
  // and not the data that ends both trees at 100.
  constexpr std::size_t n = 400;
  const Matrix x = column_of_indices(n);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>(i % 2);
  auto cls = fit_decision_tree_classifier({}, x, y);
  ASSERT_TRUE(cls.ok());
  EXPECT_EQ(cls->tree().depth(), 100u);
  auto reg = fit_decision_tree_regressor({}, x, y);
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->tree().depth(), 100u);
}

TEST(TreeReliability, EdgeValuesGiveTypedErrorsOrFiniteTrees) {
  struct Case {
    const char* name;
    Matrix x;
    std::vector<double> y;
    const char* error;  // nullptr: fits, with finite leaves
  };
  Matrix nan_cells = random_matrix(60, 3, 11);
  for (std::size_t i = 0; i < 60; i += 3) nan_cells(i, i % 3) = kNaN;
  Matrix inf_cells = random_matrix(40, 2, 12);
  // Column 0 gets both infinities and column 1 only the positive one, so ordering the cells meets
  // each end of the range.
  inf_cells(3, 0) = INFINITY;
  inf_cells(5, 0) = -INFINITY;
  inf_cells(7, 1) = INFINITY;
  std::vector<double> labels(60), extreme(40), ten(10);
  for (std::size_t i = 0; i < 60; ++i) labels[i] = static_cast<double>(i % 3);
  // The square of 1e300 overflows a double, while the sum of these 40 targets does not. Leaves can
  // therefore stay finite even where squared errors cannot.
  for (std::size_t i = 0; i < 40; ++i) extreme[i] = i % 2 ? 1e300 : -1e300;
  for (std::size_t i = 0; i < 10; ++i) ten[i] = static_cast<double>(i);
  std::vector<double> nan_target = ten;
  nan_target[4] = kNaN;
  // NaN is accepted in the cells but refused in the target, with the same text from both fits.
  // With no columns there is nothing to split on, so the root alone has to answer.
  const std::vector<Case> cases{
      {"NaN cells", nan_cells, labels, nullptr},
      {"infinite cells", inf_cells, extreme, nullptr},
      {"NaN target", column_of_indices(10), nan_target,
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"no columns", Matrix(10, 0), ten, nullptr},
      {"all cells NaN", matrix_of({{kNaN}, {kNaN}, {kNaN}}), {1, 2, 3}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reg = fit_decision_tree_regressor({}, c.x, c.y);
    auto cls = fit_decision_tree_classifier({}, c.x, c.y);
    if (c.error != nullptr) {
      EXPECT_EQ(error_text(reg), c.error);
      EXPECT_EQ(error_text(cls), c.error);
      // A refused fit holds no tree, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(reg.ok()) << error_text(reg);
    ASSERT_TRUE(cls.ok()) << error_text(cls);
    // The list holds pointers so that neither tree is copied.
    for (const auto* tree : {&reg->tree(), &cls->tree()}) {
      for (const TreeNode& node : tree->nodes()) {
        // Only leaves are held to a finite value; what a split node stores there is not checked.
        if (node.is_leaf()) {
          EXPECT_TRUE(std::isfinite(node.value));
        }
      }
    }
    // Predicting on the training matrix sends the NaN and infinite cells through the walk as well
    // as through the fit.
    auto p = cls->predict(c.x);
    ASSERT_TRUE(p.ok());
    for (double v : *p) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace quorvel::ml::tree
