/*
 * Checks the functions that turn model output into plot data: ranked importances, prediction
 * scatter, per-class scores, residual bins and ROC points. Each test calls one function on small
 * vectors whose results can be worked out by hand, then feeds it bad input and compares the error
 * text through error_of. No state is shared between the tests. Exact comparison is used where the
 * arithmetic is exact, and a tolerance where it rounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "ml/engine/visualiser/visualiser.hpp"

namespace quorvel::ml::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kNaNText = "invalid input: input contains NaN — preprocess with imputation or removal";
const std::string kInfText = "invalid input: input contains Inf — scale or clip extreme values";

using V = std::vector<double>;
// Gives "ok" for a success, so a call that should have failed shows up as a text mismatch and no
// absent error is read.
std::string error_of(const auto& result) { return result ? std::string("ok") : result.error().to_string(); }

TEST(Visualiser, FeatureImportanceRanksLargestFirstAndStably) {
  auto r = feature_importance(V{0.2, 0.5, 0.3}, {"a", "b", "c"});
  ASSERT_TRUE(r) << error_of(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].feature, "b");
  EXPECT_EQ((*r)[0].rank, 1u);
  EXPECT_EQ((*r)[1].feature, "c");
  EXPECT_EQ((*r)[2].feature, "a");
  EXPECT_EQ((*r)[2].importance, 0.2);
  EXPECT_EQ((*r)[2].rank, 3u);

  // Equal importances keep their input order, also past the small-sort size.
  std::vector<std::string> names;
  V ties;
  for (int i = 0; i < 40; ++i) {
    names.push_back("f" + std::to_string(i));
    // Even rows get 1.0 and odd rows negative infinity, so the ranking must list f0, f2 to f38 and
    // then f1, f3 to f39. An infinite importance is accepted, while NaN is refused below.
    ties.push_back(i % 2 == 0 ? 1.0 : -kInf);
  }
  auto t = feature_importance(ties, names);
  ASSERT_TRUE(t);
  for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ((*t)[k].feature, "f" + std::to_string(2 * k));
  for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ((*t)[20 + k].feature, "f" + std::to_string(2 * k + 1));

  EXPECT_EQ(error_of(feature_importance(V{1, 2, 3}, {"a", "b"})),
            "dimension mismatch: expected 3 importances, got 2 feature names");
  EXPECT_EQ(error_of(feature_importance(V{1, kNaN}, {"a", "b"})), kNaNText);
  // Nothing to rank is a success with an empty list, whereas the functions tested below refuse
  // empty arrays.
  auto empty = feature_importance(V{}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Visualiser, PredictionScatter) {
  auto constant = prediction_scatter(V{2, 2, 2}, V{1, 2, 3});
  ASSERT_TRUE(constant);
  // The true values have no variance, so the usual quotient would divide by zero; the result is 0
  // instead. The errors 1, 0, 1 give an rmse of sqrt(2/3).
  EXPECT_EQ(constant->r_squared, 0.0);
  EXPECT_NEAR(constant->rmse, std::sqrt(2.0 / 3.0), 1e-15);

  auto perfect = prediction_scatter(V{1, 2, 4}, V{1, 2, 4});
  ASSERT_TRUE(perfect);
  EXPECT_EQ(perfect->r_squared, 1.0);
  EXPECT_EQ(perfect->rmse, 0.0);
  EXPECT_EQ(perfect->y_pred, (V{1, 2, 4}));

  auto off = prediction_scatter(V{1, 2, 3}, V{1, 2, 4});
  ASSERT_TRUE(off);
  // One squared error of 1 against a total of 1 + 0 + 1 = 2 around the mean: 1 - 1/2 = 0.5.
  EXPECT_DOUBLE_EQ(off->r_squared, 0.5);

  EXPECT_EQ(error_of(prediction_scatter(V{1, 2}, V{1})), "dimension mismatch: expected y_true has 2 elements, got y_pred has 1 elements");
  EXPECT_EQ(error_of(prediction_scatter(V{}, V{})), "invalid input: input arrays are empty");
}

TEST(Visualiser, ClassificationReport) {
  auto r = classification_report(V{0, 1, 1, 0}, V{0, 1, 0, 0}, V{0, 1});
  ASSERT_TRUE(r) << error_of(r);
  ASSERT_EQ(r->classes.size(), 2u);
  // Label 0 is predicted three times and right twice, so precision is 2/3, recall is 2/2 and f1 is
  // 2 * (2/3) / (5/3) = 0.8.
  EXPECT_DOUBLE_EQ(r->classes[0].precision, 2.0 / 3.0);
  EXPECT_EQ(r->classes[0].recall, 1.0);
  EXPECT_DOUBLE_EQ(r->classes[0].f1_score, 0.8);
  EXPECT_EQ(r->classes[0].support, 2u);
  EXPECT_EQ(r->classes[1].precision, 1.0);
  EXPECT_EQ(r->classes[1].recall, 0.5);
  EXPECT_EQ(r->classes[1].support, 2u);
  EXPECT_EQ(r->accuracy, 0.75);
  EXPECT_EQ(r->total_support, 4u);
  EXPECT_DOUBLE_EQ(r->macro_precision, (2.0 / 3.0 + 1.0) / 2);
  EXPECT_DOUBLE_EQ(r->weighted_recall, 0.75);

  // A prediction that is no label: a false negative of the true class only.
  auto stray = classification_report(V{0, 1}, V{7, 1}, V{0, 1});
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->classes[0].recall, 0.0);
  EXPECT_EQ(stray->classes[1].precision, 1.0);
  EXPECT_EQ(stray->accuracy, 0.5);

  // No true value is a label: support-weighted values are 0, macro is kept.
  auto none = classification_report(V{5, 6}, V{0, 1}, V{0, 1});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total_support, 0u);
  EXPECT_EQ(none->accuracy, 0.0);
  EXPECT_EQ(none->weighted_precision, 0.0);
  EXPECT_EQ(none->macro_precision, 0.0);

  EXPECT_EQ(error_of(classification_report(V{1}, V{1}, V{})), "invalid input: labels array is empty");
  EXPECT_EQ(error_of(classification_report(V{}, V{}, V{1})), "invalid input: input arrays are empty");
  EXPECT_EQ(error_of(classification_report(V{1, 2}, V{1}, V{1})),
            "dimension mismatch: expected y_true has 2 elements, got y_pred has 1 elements");
}

TEST(Visualiser, ResidualDistributionPutsEveryResidualInOneBin) {
  auto equal = residual_distribution(V{3, 4, 5}, V{2, 3, 4}, 5);
  ASSERT_TRUE(equal);
  // Identical residuals of 1 leave no range to divide, so one bin comes back instead of the five
  // asked for.
  ASSERT_EQ(equal->bins.size(), 1u);
  EXPECT_EQ(equal->bins[0].count, 3u);
  EXPECT_EQ(equal->bins[0].left, 1.0);
  EXPECT_EQ(equal->std_dev, 0.0);

  auto spread = residual_distribution(V{0, 1, 2, 3, 4}, V{0, 0, 0, 0, 0}, 4);
  ASSERT_TRUE(spread);
  ASSERT_EQ(spread->bins.size(), 4u);
  EXPECT_EQ(spread->bins[3].count, 2u);  // 3 and the maximum 4
  EXPECT_EQ(spread->bins[0].count, 1u);
  EXPECT_EQ(spread->bins[3].right, 4.0);
  EXPECT_EQ(spread->mean, 2.0);
  // The sum is divided by n, not n - 1: (4 + 1 + 0 + 1 + 4) / 5 = 2.
  EXPECT_DOUBLE_EQ(spread->std_dev, std::sqrt(2.0));

  // Extremes and ties: no residual lost or counted twice, the largest last.
  const std::vector<std::pair<V, std::size_t>> extremes = {
      {V{1e300, -1e300, 0, 0, 1e300, -1e300}, 3},
      {V{1.7e308, -1.7e308, 1.7e308, 0}, 1},
      {V{1.7e308, -1.7e308, 5, 5}, 7},
  };
  for (const auto& [truth, bins] : extremes) {
    // Predictions of 0 make the residuals equal to truth. In the last two rows max - min would be
    // 3.4e308, beyond the range of a double, so a bin width taken from the plain difference would
    // be infinite.
    auto r = residual_distribution(truth, V(truth.size(), 0.0), bins);
    ASSERT_TRUE(r) << error_of(r);
    std::size_t total = 0;
    for (const auto& b : r->bins) total += b.count;
    EXPECT_EQ(total, truth.size());
    EXPECT_GE(r->bins.back().count, 1u);
    EXPECT_GE(r->bins.front().count, 1u);
  }

  EXPECT_EQ(error_of(residual_distribution(V{1, kNaN}, V{0, 0}, 3)), kNaNText);
  EXPECT_EQ(error_of(residual_distribution(V{1, 2}, V{0, kInf}, 3)), kInfText);
  EXPECT_EQ(error_of(residual_distribution(V{1}, V{1}, 0)), "invalid input: n_bins must be > 0");
  // Both arguments are bad here and the empty input is reported, so it is checked before the bin
  // count.
  EXPECT_EQ(error_of(residual_distribution(V{}, V{}, 0)), "invalid input: input arrays are empty");
}

TEST(Visualiser, RocCurve) {
  auto r = roc_curve(V{1, 1, 0, 0}, V{0.9, 0.8, 0.7, 0.6});
  ASSERT_TRUE(r) << error_of(r);
  // The curve starts at (0, 0) under an infinite threshold. Lowering it to 0.9 and 0.8 adds one
  // positive each, then 0.7 and 0.6 add one negative each.
  EXPECT_EQ(r->fpr, (V{0, 0, 0, 0.5, 1}));
  EXPECT_EQ(r->tpr, (V{0, 0.5, 1, 1, 1}));
  EXPECT_EQ(r->thresholds, (V{kInf, 0.9, 0.8, 0.7, 0.6}));

  // Near-equal scores form one point; 2 and -1 are negatives.
  auto merged = roc_curve(V{1, 2, -1}, V{0.5, 0.5 + 1e-16, 0.1});
  ASSERT_TRUE(merged);
  // The points are the start, the pair near 0.5 and the score 0.1. The pair differs in the last
  // bit, so an exact comparison would give four points.
  EXPECT_EQ(merged->fpr.size(), 3u);

  // Infinite scores are allowed. Subtracting two equal infinities gives NaN, so a tie test must
  // not rest on the difference alone.
  auto infinite = roc_curve(V{1, 0, 1, 0}, V{kInf, -kInf, kInf, 0});
  ASSERT_TRUE(infinite) << error_of(infinite);
  EXPECT_EQ(infinite->fpr.back(), 1.0);
  EXPECT_EQ(infinite->tpr.back(), 1.0);
  EXPECT_EQ(infinite->fpr.size(), infinite->thresholds.size());

  EXPECT_EQ(error_of(roc_curve(V{1, 0}, V{1})),
            "dimension mismatch: expected y_true has 2 elements, got y_scores has 1 elements");
  EXPECT_EQ(error_of(roc_curve(V{}, V{})), "invalid input: input arrays are empty");
  EXPECT_EQ(error_of(roc_curve(V{1, 1}, V{0.1, 0.2})),
            "invalid input: ROC curve requires both positive and negative samples");
  EXPECT_EQ(error_of(roc_curve(V{1, 0}, V{kNaN, 0.2})), kNaNText);
}

}  // namespace
}  // namespace quorvel::ml::engine
