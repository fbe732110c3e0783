#include "ml/linear/robust/robust.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::random_matrix;

// y = 3x + 1 with a small wobble on x in [1, 10); 10% of the rows (seeded)
// are gross outliers on the line y = -5x - 20, at least 29 below it, which
// pull least squares' slope down.
struct OutlierLine {
  Matrix x{200, 1};
  std::vector<double> y;
  std::vector<bool> outlier = std::vector<bool>(200, false);
  OutlierLine() {
    MlRng rng(7);
    for (std::size_t i = 0; i < 200; ++i) {
      x(i, 0) = 1.0 + 9.0 * static_cast<double>(rng.next_u32()) * 0x1p-32;
      y.push_back(3.0 * x(i, 0) + 1.0 + 0.05 * std::sin(7.0 * static_cast<double>(i)));
    }
    for (std::size_t i : shuffled_indices(rng, 200, 20)) {
      outlier[i] = true;
      y[i] = -5.0 * x(i, 0) - 20.0;
    }
  }
};

TEST(HuberRegressor, FlagsEveryGrossOutlierWhereLeastSquaresIsPulledAway) {
  const OutlierLine data;
  auto ols = fit_linear_regression({}, data.x, data.y, {});
  ASSERT_TRUE(ols.ok());
  EXPECT_GT(std::fabs(ols->coef[0] - 3.0), 0.5);

  auto huber = fit_huber({}, data.x, data.y, {});
  ASSERT_TRUE(huber.ok()) << error_text(huber);
  EXPECT_NEAR(huber->coef[0], 3.0, 1e-2);
  EXPECT_NEAR(huber->intercept, 1.0, 5e-2);
  EXPECT_GT(huber->n_iter, 1u);
  EXPECT_LE(huber->n_iter, 100u);
  ASSERT_EQ(huber->outliers.size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) {
    if (data.outlier[i]) EXPECT_TRUE(huber->outliers[i]) << "row " << i;
  }
  // The scale is the robust spread of the inliers' wobble, not the outliers'.
  EXPECT_LT(huber->scale, 0.1);
}

TEST(HuberRegressor, ParameterRefusalsAndTheStartingModel) {
  const Matrix x = matrix_of({{0, 1}, {1, 3}, {2, 2}, {3, 5}});
  const std::vector<double> y{1, 2, 4, 9};
  struct Case {
    double epsilon;
    const char* want;
  };
  for (const Case c : {Case{1.0, "invalid parameter `epsilon`: must be > 1.0"},
                       Case{0.5, "invalid parameter `epsilon`: must be > 1.0"},
                       Case{std::numeric_limits<double>::quiet_NaN(), "invalid parameter `epsilon`: must not be NaN"},
                       Case{1.0000001, "answered"}}) {
    HuberRegressorParams p;
    p.epsilon = c.epsilon;
    EXPECT_EQ(error_text(fit_huber(p, x, y, {})), c.want) << c.epsilon;
  }

  // max_iter 0: zero coefficients, intercept mean(y) (0.0 without one),
  // scale 1.0, and outliers judged at that scale.
  HuberRegressorParams none;
  none.max_iter = 0;
  auto start = fit_huber(none, x, y, {});
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->coef, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(start->intercept, 4.0);
  EXPECT_EQ(start->scale, 1.0);
  EXPECT_EQ(start->n_iter, 0u);
  EXPECT_EQ(start->outliers, (std::vector<bool>{true, true, false, true}));  // |y - 4| > 1.35
  none.fit_intercept = false;
  auto origin = fit_huber(none, x, y, {});
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin->intercept, 0.0);
}

TEST(HuberRegressor, ScaleTakesTheUpperMiddleResidualWithoutAveraging) {
  // One iteration from coef 0 and intercept mean(y) = 0: the residuals are
  // y itself, |r| sorted 1, 2, 3, 4; element floor(4/2) is 3 (the average
  // of the middle two would be 2.5).
  const Matrix x = matrix_of({{0.0}, {1.0}, {2.0}, {3.0}});
  const std::vector<double> y{-1.0, 2.0, -4.0, 3.0};
  HuberRegressorParams p;
  p.max_iter = 1;
  auto one = fit_huber(p, x, y, {});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->n_iter, 1u);
  EXPECT_DOUBLE_EQ(one->scale, 3.0 / 0.6745);
}

TEST(RansacRegressor, ConsensusFailuresAndTheDefaultThreshold) {
  const Matrix x = random_matrix(30, 2, 3);
  const std::vector<double> y(30, 1.0);
  RANSACRegressorParams none;
  none.max_trials = 0;
  EXPECT_EQ(error_text(fit_ransac(none, x, y, {})),
            "convergence failed after 0 iterations: RANSAC could not find a valid consensus set");

  // Nearly constant y: the median deviation from the mean is below 1e-10,
  // so the threshold is 3e-10. With no features each trial's model is one
  // row's target: from a 5.0 row, the target 2e-10 below is an inlier and
  // the one 4e-10 above is not; from the low row, the high one is 6e-10
  // off; from the high row, every other is 4e-10 off.
  std::vector<double> flat(100, 5.0);
  flat[10] -= 2e-10;
  flat[20] += 4e-10;
  auto fitted = fit_ransac({}, Matrix(100, 0), flat, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(fitted->inlier_mask[i], i != 20) << "row " << i;
  EXPECT_EQ(fitted->n_trials, 100u);
  EXPECT_NEAR(fitted->intercept, 5.0, 1e-9);
}

TEST(RansacRegressor, OneSeedGivesOneModelRefittedOnItsInliers) {
  const OutlierLine data;
  RANSACRegressorParams p;
  p.max_trials = 150;  // more than one chunk of trials
  auto first = fit_ransac(p, data.x, data.y, {});
  auto second = fit_ransac(p, data.x, data.y, {});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->inlier_mask, second->inlier_mask);
  EXPECT_EQ(first->coef, second->coef);
  EXPECT_EQ(first->intercept, second->intercept);
  EXPECT_EQ(first->n_trials, 150u);
  // The model is least squares on the consensus rows, in row order.
  Matrix xs(0, 1);
  std::vector<double> xs_values;
  std::vector<double> ys;
  for (std::size_t i = 0; i < 200; ++i) {
    if (!first->inlier_mask[i]) continue;
    xs_values.push_back(data.x(i, 0));
    ys.push_back(data.y[i]);
  }
  ASSERT_GE(ys.size(), 2u);
  auto inliers = Matrix::from_values(ys.size(), 1, xs_values);
  ASSERT_TRUE(inliers.ok());
  auto refit = fit_linear_regression({}, *inliers, ys, {});
  ASSERT_TRUE(refit.ok());
  EXPECT_EQ(first->coef, refit->coef);
  EXPECT_EQ(first->intercept, refit->intercept);
  // Another seed draws other samples.
  p.random_state = 43;
  auto other = fit_ransac(p, data.x, data.y, {});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->n_trials, 150u);
}

TEST(TheilSenRegressor, PairSlopesMatchScipyAndEvenCountsAverage) {
  // scipy.stats.theilslopes(y, x)[0] on these 30 rows: the median of every
  // pairwise slope.
  Matrix x(30, 1);
  std::vector<double> y;
  for (std::size_t i = 0; i < 30; ++i) {
    const double d = static_cast<double>(i);
    x(i, 0) = std::sin(0.9 * d) * 3.0 + 0.05 * d;
    y.push_back(2.0 * x(i, 0) - 1.0 + (i % 7 == 0 ? 5.0 : 0.2 * std::cos(d)));
  }
  auto fitted = fit_theil_sen({}, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_NEAR(fitted->coef[0], 1.9557705590573833, 1e-12);

  // Six pairs: slopes 1, 2, 3, 10/3, 4.5, 6 and intercepts 0, 0, 0, -2,
  // -3.5, -8; each median averages its middle two.
  auto even = fit_theil_sen({}, matrix_of({{0}, {1}, {2}, {3}}), std::vector<double>{0, 1, 4, 10}, {});
  ASSERT_TRUE(even.ok());
  EXPECT_DOUBLE_EQ(even->coef[0], (3.0 + 10.0 / 3.0) / 2.0);
  EXPECT_DOUBLE_EQ(even->intercept, -1.0);
  TheilSenRegressorParams origin;
  origin.fit_intercept = false;
  auto no_intercept = fit_theil_sen(origin, matrix_of({{0}, {1}, {2}, {3}}), std::vector<double>{0, 1, 4, 10}, {});
  ASSERT_TRUE(no_intercept.ok());
  EXPECT_EQ(no_intercept->intercept, 0.0);
}

TEST(TheilSenRegressor, ModesAndRefusals) {
  TheilSenRegressorParams none;
  none.max_subpopulation = 0;
  const Matrix x50 = random_matrix(50, 1, 5);
  const Matrix x51 = random_matrix(51, 1, 5);
  const std::vector<double> y51(51, 2.0);
  const std::vector<double> y50(y51.begin(), y51.end() - 1);
  // Up to 50 rows every pair is used, whatever max_subpopulation says; at 51
  // the random subsets take over, and none of them is drawn.
  EXPECT_EQ(error_text(fit_theil_sen(none, x50, y50, {})), "answered");
  EXPECT_EQ(error_text(fit_theil_sen(none, x51, y51, {})),
            "convergence failed after 0 iterations: TheilSen could not compute any slopes");
  auto subsets = fit_theil_sen({}, x51, y51, {});
  ASSERT_TRUE(subsets.ok());
  EXPECT_NEAR(subsets->coef[0], 0.0, 1e-12);
  EXPECT_NEAR(subsets->intercept, 2.0, 1e-12);

  const Matrix same(50, 1);  // every X equal: every pair is skipped
  EXPECT_EQ(error_text(fit_theil_sen({}, same, y50, {})),
            "convergence failed after 0 iterations: TheilSen could not compute any slopes");
  EXPECT_EQ(error_text(fit_theil_sen({}, matrix_of({{1.0}}), std::vector<double>{1.0}, {})),
            "invalid input: TheilSen requires at least 2 samples");
  // A subset store past the dense limit is refused before any draw.
  TheilSenRegressorParams huge;
  huge.max_subpopulation = std::int64_t{1} << 40;
  EXPECT_EQ(error_text(fit_theil_sen(huge, x51, y51, {})),
            "invalid input: 1099511627776 x 2 result is too large to allocate");
}

TEST(TheilSenRegressor, RecoversAPlaneFromSubsetsAndIsSeeded) {
  const Matrix x = random_matrix(120, 3, 9);
  const std::vector<double> y = testing::linear_targets(x, {1.0, -2.0, 0.5}, 0.25, 0.0);
  TheilSenRegressorParams p;
  p.max_subpopulation = 500;
  auto a = fit_theil_sen(p, x, y, {});
  auto b = fit_theil_sen(p, x, y, {});
  ASSERT_TRUE(a.ok() && b.ok());
  testing::expect_near_vector(a->coef, {1.0, -2.0, 0.5}, 1e-9);
  EXPECT_NEAR(a->intercept, 0.25, 1e-9);
  EXPECT_EQ(a->coef, b->coef);
  EXPECT_EQ(a->intercept, b->intercept);
}

TEST(RobustRegressors, SampleWeightsAreCheckedThoughNotRead) {
  const Matrix x = random_matrix(6, 1, 2);
  const std::vector<double> y{1, 2, 3, 4, 5, 7};
  FitOptions short_weights;
  short_weights.sample_weight = std::vector<double>{1, 2};
  FitOptions negative;
  negative.sample_weight = std::vector<double>{1, 1, 1, -1, 1, 1};
  EXPECT_EQ(error_text(fit_huber({}, x, y, short_weights)),
            "dimension mismatch: expected 6 samples, got 2 sample weights");
  EXPECT_EQ(error_text(fit_ransac({}, x, y, negative)), "invalid input: sample_weight must be non-negative");
  EXPECT_EQ(error_text(fit_theil_sen({}, x, y, short_weights)),
            "dimension mismatch: expected 6 samples, got 2 sample weights");
}

}  // namespace
}  // namespace quorvel::ml::linear
