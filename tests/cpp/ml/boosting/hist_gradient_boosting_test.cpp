/*
 * Checks GOSS row sampling, the histogram-based boosting regressor and classifier, and the softmax
 * that turns scores into probabilities. The sampling test replays the random draws with a twin
 * generator, and the fitting tests use small inputs whose starting scores can be worked by hand or
 * larger seeded ones judged by accuracy. Models are also compared across thread counts, seeds and
 * monotone constraints, tree by tree, so a change that alters only the order of parallel work can
 * show up here. Refusals are compared by their full message, which fixes both the wording and
 * which check comes first.
 */
#include "ml/boosting/hist_gradient_boosting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "boosting_test_support.hpp"
#include "ml/boosting/scores.hpp"

namespace quorvel::ml::boosting {
namespace {

using testing::error_text;
using testing::in_arena;
using testing::matrix_of;
using testing::random_matrix;
using testing::value_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Regressor = HistGradientBoostingRegressorParams;
using Classifier = HistGradientBoostingClassifierParams;

TEST(HistGradientBoosting, GossKeepsTheTopRowsAndDrawsFromTheRest) {
  std::vector<double> g{0.1, -5, 0.3, 2, -0.2, 0.05, 4, -0.01, 0.5, 0.7}, h(10, 1.0);
  // goss_samples rescales g and h in place, so the originals are kept for comparison.
  const std::vector<double> g0 = g;
  MlRng rng(3), replay(3);
  // Of ten rows, top_rate 0.2 keeps the two with the largest |g| and other_rate 0.1 draws one from
  // the remaining eight.
  const auto rows = goss_samples({0.2, 0.1}, g, h, rng);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], 1u);  // |g| 5, then 4
  EXPECT_EQ(rows[1], 6u);
  // The one drawn row: rest[min(floor(u * 8), 7)] of the rest in |g| order.
  const std::vector<std::size_t> rest{3, 9, 8, 2, 4, 0, 5, 7};
  const double u = static_cast<double>(replay.next_u64() >> 11) * 0x1p-53;
  // u lies in [0, 1), so u * 8 cut to a whole number is an index from 0 to 7; u = 0.3 gives 2.4,
  // index 2, which is row 8.
  EXPECT_EQ(rows[2], rest[std::min<std::size_t>(static_cast<std::size_t>(u * 8), 7)]);
  // One sampled row must cost exactly one draw.
  EXPECT_EQ(rng, replay);
  // The drawn row stands in for all the rows outside the top, so its gradient and hessian are
  // multiplied by (1 - 0.2) / 0.1 = 8. The top rows keep their values, as the loop below checks.
  EXPECT_EQ(g[rows[2]], g0[rows[2]] * 8.0);
  EXPECT_EQ(h[rows[2]], 8.0);
  for (std::size_t r : {rows[0], rows[1]}) EXPECT_EQ(g[r], g0[r]);

  std::vector<double> g2 = g0, h2(10, 1.0);
  MlRng untouched(3);
  EXPECT_EQ(goss_samples({0.2, 0.0}, g2, h2, untouched), (std::vector<std::size_t>{1, 6}));
  EXPECT_EQ(untouched, MlRng(3));  // other_rate 0 draws nothing
  EXPECT_EQ(g2, g0);
  // The previous call left g2 and h2 as they were, so they can be used again. With top_rate 1.0
  // every row is a top row and nothing is rescaled.
  const auto all = goss_samples({1.0, 0.0}, g2, h2, untouched);
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(h2, std::vector<double>(10, 1.0));
}

TEST(HistGradientBoosting, RegressorFitsAndStartsFromTheMean) {
  const Matrix x = random_matrix(600, 4, 1);
  const std::vector<double> y = testing::smooth_target(x);
  const double mean = std::accumulate(y.begin(), y.end(), 0.0) / 600.0;
  const auto none = value_of(fit_hist_gradient_boosting_regressor({.max_iter = 0}, x, y));
  // Without trees the prediction is the mean alone, compared exactly, so the fit must add the
  // targets up in a way that rounds like this sum.
  for (double p : value_of(none.predict(x))) EXPECT_EQ(p, mean);
  const auto fitted = value_of(fit_hist_gradient_boosting_regressor({}, x, y));
  // Empty parameters pin the default of 100 rounds.
  EXPECT_EQ(fitted.trees.size(), 100u);
  EXPECT_GT(testing::r2(value_of(fitted.predict(x)), y), 0.95);
  // One row: every tree one leaf of 0, every prediction its target.
  const auto one = value_of(fit_hist_gradient_boosting_regressor({}, matrix_of({{1, 2}}), std::vector<double>{7.5}));
  EXPECT_EQ(value_of(one.predict(matrix_of({{9, 9}, {-1, 0}}))), (std::vector<double>{7.5, 7.5}));
  // Zero rows with the right number of columns is valid input and gives an empty result, not an
  // error.
  EXPECT_TRUE(value_of(fitted.predict(Matrix(0, 4))).empty());
}

TEST(HistGradientBoosting, MonotoneConstraintsHoldSplitsBack) {
  Matrix x(200, 1);
  std::vector<double> y(200);
  // The comma keeps both assignments inside the brace-less loop body. The target falls by 1 for
  // each step of x, so any useful split has the larger mean on its left.
  for (std::size_t i = 0; i < 200; ++i) x(i, 0) = static_cast<double>(i), y[i] = -static_cast<double>(i);
  const auto free = value_of(fit_hist_gradient_boosting_regressor({.max_iter = 5}, x, y));
  // First make sure the unconstrained fit does split; otherwise the single-node trees below would
  // prove nothing.
  EXPECT_GT(free.trees[0].size(), 1u);
  const auto up = value_of(fit_hist_gradient_boosting_regressor(
      {.max_iter = 5, .monotone_constraints = std::vector<std::uint8_t>{1}}, x, y));
  for (const auto& tree : up.trees) EXPECT_EQ(tree.size(), 1u);  // every split would rise to the left
  // A constraint of 2 asks for a falling response, which this target already has, so no split is
  // rejected and the trees must equal the free ones.
  const auto down = value_of(fit_hist_gradient_boosting_regressor(
      {.max_iter = 5, .monotone_constraints = std::vector<std::uint8_t>{2}}, x, y));
  EXPECT_EQ(down.trees, free.trees);
}

TEST(HistGradientBoosting, SameSeedSameModelUnderAnyArena) {
  const Matrix x = random_matrix(3000, 5, 2);
  const std::vector<double> y = testing::smooth_target(x);
  // GOSS is switched on so that the random draws, not just the histogram sums, are shown to be
  // independent of the thread count.
  const Regressor goss{.max_iter = 15, .goss = GossRates{0.2, 0.1}, .random_state = 11};
  const auto one = in_arena(1, [&] { return value_of(fit_hist_gradient_boosting_regressor(goss, x, y)); });
  const auto eight = in_arena(8, [&] { return value_of(fit_hist_gradient_boosting_regressor(goss, x, y)); });
  // Tree equality is exact, so sums of doubles must be combined in an order that does not depend
  // on how many threads took part.
  EXPECT_EQ(one.trees, eight.trees);
  EXPECT_EQ(in_arena(1, [&] { return value_of(one.predict(x)); }), in_arena(8, [&] { return value_of(eight.predict(x)); }));
  auto other = goss;
  other.random_state = 12;
  // A new seed draws other rows from outside the top 20 percent, which shows that the seed really
  // reaches the sampling.
  EXPECT_NE(value_of(fit_hist_gradient_boosting_regressor(other, x, y)).trees, one.trees);
  // Without GOSS the seed changes nothing.
  EXPECT_EQ(value_of(fit_hist_gradient_boosting_regressor({.max_iter = 5, .random_state = 1}, x, y)).trees,
            value_of(fit_hist_gradient_boosting_regressor({.max_iter = 5, .random_state = 2}, x, y)).trees);
}

TEST(HistGradientBoosting, RegressorRefusalsComeInOrder) {
  const Matrix x = random_matrix(30, 3, 4);
  const std::vector<double> y = testing::smooth_target(x);
  // Keeps the data fixed and varies only the parameters; the cases that need bad data call the fit
  // directly.
  const auto fit = [&](const Regressor& p) { return error_text(fit_hist_gradient_boosting_regressor(p, x, y)); };
  struct Case {
    const char* what;
    std::string got, want;
  };
  // Range checks on the single rates come before the checks on their sum, and top_rate comes
  // before other_rate: the "top first" row breaks both ranges, with -0.1 and 2, and must be told
  // about top_rate. The "sum" row has two valid rates, 0.6 and 0.5, that only fail together at
  // 1.1.
  const std::vector<Case> cases{
      {"length", error_text(fit_hist_gradient_boosting_regressor({}, x, std::vector<double>{1, 2})),
       "dimension mismatch: expected X has 30 samples, got y has 2 samples"},
      {"NaN target", error_text(fit_hist_gradient_boosting_regressor({}, matrix_of({{1}}), std::vector<double>{kNaN})),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"constraint length", fit({.monotone_constraints = std::vector<std::uint8_t>{0, 0}}),
       "invalid parameter `monotone_constraints`: length 2 does not match n_features 3"},
      {"top_rate 1.5", fit({.goss = GossRates{1.5, 0.1}}), "invalid parameter `top_rate`: must be in [0, 1], got 1.5"},
      {"top_rate NaN", fit({.goss = GossRates{kNaN, 0.1}}), "invalid parameter `top_rate`: must be in [0, 1], got NaN"},
      {"top first", fit({.goss = GossRates{-0.1, 2}}), "invalid parameter `top_rate`: must be in [0, 1], got -0.1"},
      {"other_rate", fit({.goss = GossRates{0.1, 2}}), "invalid parameter `other_rate`: must be in [0, 1], got 2"},
      {"sum", fit({.goss = GossRates{0.6, 0.5}}),
       "invalid parameter `top_rate + other_rate`: must be <= 1.0, got 1.1"},
      {"zero sum", fit({.goss = GossRates{0, 0}}), "invalid parameter `top_rate + other_rate`: must be > 0, got 0"},
      {"max_iter -1", fit({.max_iter = -1}), "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"max_depth -1", fit({.max_depth = -1}), "invalid parameter `max_depth`: must be >= 0, got -1"},
      {"min_samples_leaf -1", fit({.min_samples_leaf = -1}),
       "invalid parameter `min_samples_leaf`: must be >= 0, got -1"},
      {"max_bins 300", fit({.max_bins = 300}), "invalid parameter `max_bins`: must be <= 255, got 300"},
      {"max_bins -1", fit({.max_bins = -1}), "invalid parameter `max_bins`: must be >= 0, got -1"},
      {"learning_rate NaN", fit({.learning_rate = kNaN}), "invalid parameter `learning_rate`: must not be NaN"},
      {"l2 NaN", fit({.l2_regularization = kNaN}), "invalid parameter `l2_regularization`: must not be NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  const auto fitted = value_of(fit_hist_gradient_boosting_regressor({.max_iter = 2}, x, y));
  // Both too few and too many columns are refused, so the check is for equality, not just for
  // enough columns.
  EXPECT_EQ(error_text(fitted.predict(Matrix(1, 2))), "dimension mismatch: expected 3 features, got 2 features");
  EXPECT_EQ(error_text(fitted.predict(Matrix(1, 4))), "dimension mismatch: expected 3 features, got 4 features");
}

TEST(HistGradientBoosting, ClassifierStartsFromTheClassShares) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  const auto three_ones = value_of(fit_hist_gradient_boosting_classifier({.max_iter = 0}, x, std::vector<double>{1, 1, 0, 1}));
  ASSERT_EQ(three_ones.initial_scores.size(), 1u);
  // Three ones in four rows give log-odds ln(0.75 / 0.25) = ln 3. That maps back to a probability
  // of 0.75, so label 1 wins everywhere.
  EXPECT_DOUBLE_EQ(three_ones.initial_scores[0], std::log(3.0));
  EXPECT_EQ(value_of(three_ones.predict(x)), (std::vector<double>(4, 1.0)));
  // p exactly 0.5: the larger label.
  const auto even = value_of(fit_hist_gradient_boosting_classifier({.max_iter = 0}, x, std::vector<double>{4, 9, 4, 9}));
  EXPECT_EQ(value_of(even.predict(x)), (std::vector<double>(4, 9.0)));
  const Matrix p = value_of(even.predict_proba(x));
  // Equal shares give a score of ln 1 = 0, and the sigmoid of 0 is exactly 0.5.
  EXPECT_EQ(p(0, 0), 0.5);
  // One class: every prediction that label, probabilities 1.
  const auto single = value_of(fit_hist_gradient_boosting_classifier({.max_iter = 3}, x, std::vector<double>{5, 5.5, 5, 5}));
  // 5.5 is cut to 5, which leaves one class. There is still one column of trees, as with two
  // classes, so code that reads trees[0] keeps working.
  EXPECT_EQ(single.trees.size(), 1u);
  EXPECT_EQ(single.initial_scores, (std::vector<double>{0.0}));
  EXPECT_EQ(value_of(single.predict(x)), (std::vector<double>(4, 5.0)));
  EXPECT_EQ(value_of(single.predict_proba(x))(2, 0), 1.0);
  // Truncated labels: 2.7 and 2.2 are class 2.
  const auto labels = value_of(fit_hist_gradient_boosting_classifier({.max_iter = 0}, matrix_of({{0}, {1}, {2}}),
                                                                     std::vector<double>{2.7, 2.2, -1.0}));
  // The classes come out sorted although -1 is the last label in the input.
  EXPECT_EQ(labels.classes, (std::vector<std::int64_t>{-1, 2}));
  // Four equal classes: ln 0.25 each.
  const auto four = value_of(fit_hist_gradient_boosting_classifier({.max_iter = 0}, x, std::vector<double>{0, 1, 2, 3}));
  // With more than two classes each one has its own score, the log of its share, instead of a
  // single log-odds value.
  for (double s : four.initial_scores) EXPECT_DOUBLE_EQ(s, std::log(0.25));
}

TEST(HistGradientBoosting, ClassifierLearnsTwoAndThreeClasses) {
  const Matrix x = random_matrix(900, 3, 6);
  std::vector<double> two(900), three(900);
  for (std::size_t i = 0; i < 900; ++i) {
    two[i] = x(i, 0) + x(i, 1) > 0 ? 1 : 0;
    // The second column matters only where the first is at least -0.3, so the trees have to learn
    // a nested rule.
    three[i] = x(i, 0) < -0.3 ? 0 : (x(i, 1) < 0 ? 1 : 2);
  }
  for (const auto* y : {&two, &three}) {
    const auto fitted = value_of(fit_hist_gradient_boosting_classifier({.max_iter = 30}, x, *y));
    const auto p = value_of(fitted.predict(x));
    std::size_t right = 0;
    for (std::size_t i = 0; i < 900; ++i) right += p[i] == (*y)[i];
    // This is above 94 percent of the 900 training rows.
    EXPECT_GT(right, 850u);
    const Matrix proba = value_of(fitted.predict_proba(x));
    // The loop goes over pointers, so comparing the address tells which target is in use. Two
    // classes share one column of trees but still get two probability columns; three classes have
    // three of each.
    EXPECT_EQ(proba.cols(), y == &two ? 2u : 3u);
    for (std::size_t r = 0; r < 900; ++r) {
      double s = 0;
      for (std::size_t k = 0; k < proba.cols(); ++k) s += proba(r, k);
      EXPECT_NEAR(s, 1.0, 1e-12);
    }
    EXPECT_EQ(fitted.trees.size(), y == &two ? 1u : 3u);
    EXPECT_EQ(fitted.trees[0].size(), 30u);
  }
  const auto fitted = value_of(fit_hist_gradient_boosting_classifier({.max_iter = 2}, x, two));
  EXPECT_EQ(error_text(fitted.predict_proba(Matrix(1, 2))), "dimension mismatch: expected 3 features, got 2 features");
  EXPECT_EQ(error_text(fitted.predict(Matrix(1, 4))), "dimension mismatch: expected 3 features, got 4 features");
  // 256 is the first value over the limit of 255.
  EXPECT_EQ(error_text(fit_hist_gradient_boosting_classifier({.max_bins = 256}, x, two)),
            "invalid parameter `max_bins`: must be <= 255, got 256");
  EXPECT_EQ(error_text(fit_hist_gradient_boosting_classifier({}, x, std::vector<double>(900, kNaN))),
            "invalid input: input contains NaN — preprocess with imputation or removal");
}

TEST(HistGradientBoosting, SoftmaxRows) {
  const Matrix s = matrix_of({{0, 0}, {1, kNaN}, {1000, 0}});
  // The row {1000, 0} would overflow with a plain exp(1000). Taking the row's maximum off first
  // gives exp(0) = 1 and exp(-1000), which underflows to 0, so the results are exactly 1 and 0.
  const Matrix p = softmax_rows(s);
  EXPECT_EQ(p(0, 0), 0.5);
  EXPECT_TRUE(std::isnan(p(1, 0)));  // NaN passed over for the maximum, not in the sum
  EXPECT_EQ(p(2, 0), 1.0);
  EXPECT_EQ(p(2, 1), 0.0);
}

}  // namespace
}  // namespace quorvel::ml::boosting
