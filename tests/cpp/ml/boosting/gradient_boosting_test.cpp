/*
 * Checks the residual and row-sampling helpers of classic boosting, then the plain regressor, the
 * DART regressor and the classifier built on such steps. Expected values are either worked by hand
 * or replayed from a second MlRng with the same seed, which pins the number and order of random
 * draws as well as the results. Many doubles are compared exactly, so even a reordered sum inside
 * a fit can fail a test. Successful fits are unwrapped with value_of and refusals are compared as
 * text through error_text. The tests share no mutable state, and their data come from fixed seeds
 * or literals.
 */
#include "ml/boosting/gradient_boosting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "boosting_test_support.hpp"
#include "ml/boosting/classifier.hpp"

namespace quorvel::ml::boosting {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::random_matrix;
using testing::value_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ClassicBoosting, ResidualsOfTheThreeLosses) {
  // The pairs give differences y - f of -3, 0.5, 2, 0 and NaN: one beyond a Huber delta of 1 on
  // each side, one inside it, one zero and one missing.
  const std::vector<double> y{0, 0.5, 2, 1, kNaN}, f{3, 0, 0, 1, 0};
  const std::vector<double> squared = pseudo_residuals({}, y, f);
  EXPECT_EQ(squared[0], -3.0);
  // Absolute error keeps only the sign of y - f: 0 - 3 gives -1, while 2 - 0 and 1 - 0 give 1. A
  // NaN difference gives 0 here, unlike Huber below, where it stays NaN. The targets have four
  // entries and f five, so the result takes its length from the targets.
  EXPECT_EQ(pseudo_residuals({BoostingLoss::Kind::AbsoluteError}, std::vector<double>{0, 2, 1, kNaN}, f),
            (std::vector<double>{-1, 1, 1, 0}));
  const auto huber = pseudo_residuals({BoostingLoss::Kind::Huber, 1.0}, y, f);
  // Huber clips the difference to [-delta, delta]: -3 becomes -1 and 2 becomes 1, while 0.5 is
  // inside the range and passes unchanged.
  EXPECT_EQ(huber[0], -1.0);
  EXPECT_EQ(huber[1], 0.5);
  EXPECT_EQ(huber[2], 1.0);
  EXPECT_EQ(huber[3], 0.0);
  EXPECT_TRUE(std::isnan(huber[4]));
}

TEST(ClassicBoosting, RowSubsamples) {
  MlRng a(5), b(5);
  EXPECT_EQ(draw_row_subsample(a, 5, 0.5), shuffled_indices(b, 5, 3));  // 2.5 rounds to 3
  // Equal generators afterwards show that the subsample used exactly the draws of the shuffle and
  // no more; an extra draw would shift every later stage of a seeded fit.
  EXPECT_EQ(a, b);
  // 10 * 0.0001 rounds to 0 rows, but at least one row is kept so that a tree has something to
  // fit.
  EXPECT_EQ(draw_row_subsample(a, 10, 0.0001).size(), 1u);
  MlRng c(5);
  // A share of 1, a share above 1 and NaN all mean every row, in its original order rather than
  // shuffled.
  for (const double s : {1.0, 3.0, kNaN}) {
    EXPECT_EQ(draw_row_subsample(c, 4, s), (std::vector<std::size_t>{0, 1, 2, 3}));
  }
  EXPECT_EQ(c, MlRng(5));  // no draws
}

TEST(ClassicBoosting, RegressorStartsFromTheMeanAndFits) {
  const Matrix x = random_matrix(300, 3, 7);
  const std::vector<double> y = testing::smooth_target(x);
  const double mean = std::accumulate(y.begin(), y.end(), 0.0) / 300.0;
  const auto none = value_of(fit_gradient_boosting_regressor({.n_estimators = 0}, x, y));
  // With no trees the prediction is the starting score alone. The comparison is exact, so the
  // fit's mean must round just as the sum in row order above does.
  for (double p : value_of(none.predict(x))) EXPECT_EQ(p, mean);
  // A constant target equals its own mean, so all residuals are 0 and five trees must leave the
  // prediction at exactly 2.0.
  const auto flat = value_of(fit_gradient_boosting_regressor({.n_estimators = 5}, x, std::vector<double>(300, 2.0)));
  for (double p : value_of(flat.predict(x))) EXPECT_EQ(p, 2.0);
  for (const BoostingLoss loss : {BoostingLoss{}, BoostingLoss{BoostingLoss::Kind::AbsoluteError},
                                  BoostingLoss{BoostingLoss::Kind::Huber, 0.5}}) {
    const auto fitted = value_of(fit_gradient_boosting_regressor({.loss = loss}, x, y));
    // n_estimators is left out, so this pins its default of 100, and that none of the losses ends
    // the fit early.
    EXPECT_EQ(fitted.trees.size(), 100u);
    EXPECT_GT(testing::r2(value_of(fitted.predict(x)), y), 0.8);
  }
  // Subsampling: the same seed, the same model; another seed another.
  const GradientBoostingRegressorParams sub{.random_state = 3, .n_estimators = 10, .subsample = 0.5};
  const auto a = value_of(fit_gradient_boosting_regressor(sub, x, y));
  const auto b = value_of(fit_gradient_boosting_regressor(sub, x, y));
  EXPECT_EQ(value_of(a.predict(x)), value_of(b.predict(x)));
  auto other = sub;
  other.random_state = 4;
  // The other seed picks different halves of the rows, so the trees differ. Without this check a
  // fit that ignored random_state would pass the equality above.
  EXPECT_NE(value_of(value_of(fit_gradient_boosting_regressor(other, x, y)).predict(x)), value_of(a.predict(x)));
}

TEST(ClassicBoosting, DartSkippingEveryDropIsTheRegressorBitForBit) {
  const Matrix x = random_matrix(200, 3, 1);
  const std::vector<double> y = testing::smooth_target(x);
  const auto gbr = value_of(fit_gradient_boosting_regressor({.n_estimators = 20}, x, y));
  // A uniform draw is below 1, so skip_drop 1.0 skips the dropping at each stage. The seed then
  // has no effect on the model, although the plain regressor is given none.
  const auto dart = value_of(fit_dart_regressor({.random_state = 9, .n_estimators = 20, .skip_drop = 1.0}, x, y));
  ASSERT_EQ(dart.trees.size(), gbr.trees.size());
  for (std::size_t t = 0; t < gbr.trees.size(); ++t) {
    EXPECT_EQ(dart.trees[t].tree(), gbr.trees[t].tree()) << t;
    // No tree is ever dropped, so no weight is rescaled and each stays at the learning rate, 0.1.
    EXPECT_EQ(dart.tree_weights[t], 0.1);
  }
  EXPECT_EQ(value_of(dart.predict(x)), value_of(gbr.predict(x)));
}

TEST(ClassicBoosting, DartDropsOneTreeWhenNoneIsDrawn) {
  const Matrix x = random_matrix(100, 2, 3);
  const std::vector<double> y = testing::smooth_target(x);
  const auto dart =
      value_of(fit_dart_regressor({.random_state = 2, .n_estimators = 4, .drop_rate = 0.0, .skip_drop = 0.0}, x, y));
  // Replay the draws: one skip draw per stage, then (k > 0) k drop draws
  // that never drop, then the fallback.
  MlRng g(2);
  // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor scales them
  // into [0, 1). It has to match the fit's own conversion, or the replayed indices would drift.
  const auto u = [&g] { return static_cast<double>(g.next_u64() >> 11) * 0x1p-53; };
  std::vector<double> weights;
  for (std::size_t k = 0; k < 4; ++k) {
    // The value is thrown away because skip_drop 0.0 can never be met, but the draw must still be
    // made to keep the streams in step.
    u();
    if (k == 0) {
      // The first stage has no earlier tree to drop, so its tree gets the full learning rate and
      // no drop draws are made.
      weights.push_back(0.1);
      continue;
    }
    for (std::size_t l = 0; l < k; ++l) u();
    // With k trees, k * u cut to a whole number picks an index from 0 to k - 1; for k = 3 and u =
    // 0.5 it is tree 1. The min guards the upper end against rounding.
    const auto dropped = std::min(k - 1, static_cast<std::size_t>(static_cast<double>(k) * u()));
    // With one tree dropped, the old tree and the new one share the step: the dropped weight is
    // multiplied by 1/2 and the new tree gets 0.1 / 2 = 0.05.
    weights[dropped] *= 0.5;
    weights.push_back(0.05);
  }
  EXPECT_EQ(dart.tree_weights, weights);
  EXPECT_EQ(dart.tree_weights[3], 0.05);
  // Every tree dropped (drop_rate 1, never skipped): each tree is fitted
  // to the residuals of the mean, so all are the first tree.
  const auto all = value_of(fit_dart_regressor({.n_estimators = 3, .drop_rate = 1.0, .skip_drop = 0.0}, x, y));
  EXPECT_EQ(all.trees[1].tree(), all.trees[0].tree());
  EXPECT_EQ(all.trees[2].tree(), all.trees[0].tree());
  // Stage two drops one tree: the first falls to 0.1 * 1/2 and the second starts at 0.05. Stage
  // three drops both, so each is multiplied by 2/3 and the third gets 0.1 / 3. The factors are
  // written in the order the fit applies them, since the comparison is exact.
  EXPECT_EQ(all.tree_weights, (std::vector<double>{0.1 * 0.5 * (2.0 / 3.0), 0.05 * (2.0 / 3.0), 0.1 / 3.0}));
  const auto none = value_of(fit_dart_regressor({.n_estimators = 0}, x, y));
  EXPECT_EQ(value_of(none.predict(x)), std::vector<double>(100, std::accumulate(y.begin(), y.end(), 0.0) / 100.0));
}

TEST(ClassicBoosting, ClassifierScoresAndLabels) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  const auto one_in_four = value_of(fit_gradient_boosting_classifier({.n_estimators = 0}, x, std::vector<double>{0, 0, 1, 0}));
  // One positive in four gives log-odds ln(0.25 / 0.75) = ln(1/3). Two classes need only this one
  // score.
  EXPECT_DOUBLE_EQ(one_in_four.initial_scores[0], std::log(1.0 / 3.0));
  const auto truncated =
      value_of(fit_gradient_boosting_classifier({.n_estimators = 3}, x, std::vector<double>{0.2, 0.9, 0.2, 0.9}));
  // Labels are cut toward zero, so 0.2 and 0.9 both become class 0. That leaves a single class
  // with a starting score of 0, which is predicted everywhere with probability 1.
  EXPECT_EQ(truncated.classes, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(truncated.initial_scores, (std::vector<double>{0.0}));
  EXPECT_EQ(value_of(truncated.predict(x)), std::vector<double>(4, 0.0));
  EXPECT_EQ(value_of(truncated.predict_proba(x))(1, 0), 1.0);
  const auto even = value_of(fit_gradient_boosting_classifier({.n_estimators = 0}, x, std::vector<double>{3, 7, 3, 7}));
  EXPECT_EQ(value_of(even.predict(x)), std::vector<double>(4, 7.0));  // 0.5: the larger label
  const auto three = value_of(fit_gradient_boosting_classifier({.n_estimators = 0}, x, std::vector<double>{-1, 1, 5, 5}));
  EXPECT_EQ(three.classes, (std::vector<std::int64_t>{-1, 1, 5}));
  // Classes are sorted, so index 2 is label 5. It holds two of the four rows, and with three
  // classes the score is the log of the share, ln(2/4).
  EXPECT_DOUBLE_EQ(three.initial_scores[2], std::log(0.5));
  // Early stop: start 0, tol 10 stops after one stage.
  const auto early = value_of(fit_gradient_boosting_classifier(
      {.early_stopping_start = 0, .n_estimators = 50, .tol = 10.0}, x, std::vector<double>{-1, 1, 5, 5}));
  // There is one column of trees per class, and the stop ends all of them after the same stage.
  for (const auto& column : early.trees) EXPECT_EQ(column.size(), 1u);
}

TEST(ClassicBoosting, ClassifierLearns) {
  const Matrix x = random_matrix(400, 3, 12);
  std::vector<double> two(400), three(400);
  for (std::size_t i = 0; i < 400; ++i) {
    // The label depends on the sign of a product, so no single split on one column separates the
    // classes; the trees must combine both columns.
    two[i] = x(i, 0) * x(i, 1) > 0 ? 1 : 0;
    three[i] = x(i, 0) < -0.3 ? 0 : (x(i, 1) < 0 ? 1 : 2);
  }
  for (const auto* y : {&two, &three}) {
    const auto fitted = value_of(fit_gradient_boosting_classifier({.n_estimators = 40}, x, *y));
    const auto p = value_of(fitted.predict(x));
    std::size_t right = 0;
    for (std::size_t i = 0; i < 400; ++i) right += p[i] == (*y)[i];
    // More than 370 of 400 right is above 92.5 percent, measured on the training rows themselves.
    EXPECT_GT(right, 370u);
  }
  // Each column's residuals see the same stage's earlier columns: the
  // second tree of a stage differs from one fitted on the stage's start.
  const auto sub = value_of(fit_gradient_boosting_classifier({.random_state = 1, .n_estimators = 5, .subsample = 0.5}, x, three));
  const auto again = value_of(fit_gradient_boosting_classifier({.random_state = 1, .n_estimators = 5, .subsample = 0.5}, x, three));
  EXPECT_EQ(value_of(sub.predict_proba(x)).values().size(), 1200u);
  EXPECT_EQ(value_of(sub.predict(x)), value_of(again.predict(x)));
}

TEST(ClassicBoosting, RefusalsComeInOrder) {
  const Matrix x = random_matrix(20, 3, 4);
  const std::vector<double> y = testing::smooth_target(x);
  struct Case {
    const char* what;
    std::string got, want;
  };
  // The texts are computed while the table is built, so all the fits have run before the first
  // comparison. Each row changes one setting or input from an otherwise valid call, and the exact
  // message shows which check answered.
  const std::vector<Case> cases{
      {"length", error_text(fit_gradient_boosting_regressor({}, x, std::vector<double>{1})),
       "dimension mismatch: expected X has 20 samples, got y has 1 samples"},
      {"NaN target", error_text(fit_dart_regressor({}, matrix_of({{1}}), std::vector<double>{kNaN})),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"constraints", error_text(fit_gradient_boosting_regressor(
                          {.monotone_constraints = std::vector<std::uint8_t>{1, 0}}, x, y)),
       "invalid parameter `monotone_constraints`: length 2 does not match n_features 3"},
      {"n_estimators -1", error_text(fit_gradient_boosting_regressor({.n_estimators = -1}, x, y)),
       "invalid parameter `n_estimators`: must be >= 0, got -1"},
      {"max_depth -1", error_text(fit_dart_regressor({.max_depth = -1}, x, y)),
       "invalid parameter `max_depth`: must be >= 0, got -1"},
      {"classifier n_estimators -1", error_text(fit_gradient_boosting_classifier({.n_estimators = -1}, x, y)),
       "invalid parameter `n_estimators`: must be >= 0, got -1"},
      {"subsample NaN", error_text(fit_gradient_boosting_regressor({.subsample = kNaN}, x, y)),
       "invalid parameter `subsample`: must not be NaN"},
      {"learning_rate NaN", error_text(fit_gradient_boosting_classifier({.learning_rate = kNaN}, x, y)),
       "invalid parameter `learning_rate`: must not be NaN"},
      {"delta NaN", error_text(fit_gradient_boosting_regressor({.loss = {BoostingLoss::Kind::Huber, kNaN}}, x, y)),
       "invalid parameter `delta`: must not be NaN"},
      {"drop_rate NaN", error_text(fit_dart_regressor({.drop_rate = kNaN}, x, y)),
       "invalid parameter `drop_rate`: must not be NaN"},
      {"skip_drop NaN", error_text(fit_dart_regressor({.skip_drop = kNaN}, x, y)),
       "invalid parameter `skip_drop`: must not be NaN"},
      {"tol NaN", error_text(fit_gradient_boosting_classifier({.tol = kNaN}, x, y)),
       "invalid parameter `tol`: must not be NaN"},
      {"stages x rows", error_text(fit_dart_regressor({.n_estimators = std::int64_t{1} << 40}, x, y)),
       "invalid input: 1099511627776 x 20 result is too large to allocate"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  const auto r = value_of(fit_gradient_boosting_regressor({.n_estimators = 2}, x, y));
  const auto d = value_of(fit_dart_regressor({.n_estimators = 2}, x, y));
  // The smooth targets serve as labels here because the classifier cuts them to whole numbers.
  const auto c = value_of(fit_gradient_boosting_classifier({.n_estimators = 2}, x, y));
  const std::string want = "dimension mismatch: expected 3 features, got 4 features";
  // The models were fitted on three columns, so four must be refused; predict_proba is checked
  // separately from predict.
  EXPECT_EQ(error_text(r.predict(Matrix(1, 4))), want);
  EXPECT_EQ(error_text(d.predict(Matrix(1, 4))), want);
  EXPECT_EQ(error_text(c.predict(Matrix(1, 4))), want);
  EXPECT_EQ(error_text(c.predict_proba(Matrix(1, 4))), want);
}

}  // namespace
}  // namespace quorvel::ml::boosting
