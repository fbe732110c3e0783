/*
 * Checks the elastic net fit by properties of its solution rather than by stored figures: the
 * optimality conditions, agreement with ordinary least squares when the penalty vanishes, and the
 * mean of y as intercept when all coefficients are 0. The fixture supplies one constant data set,
 * rebuilt for each test, in which two of five features carry no signal. The remaining tests pin
 * sweep counts, which fault is reported first, and columns of zeros.
 */
#include "ml/linear/elastic_net.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/numerics.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::expect_near_vector;
using testing::linear_targets;
using testing::matrix_of;
using testing::random_matrix;

// The values fill ElasticNetParams by position, so their order must match its fields. Swapping
// alpha and l1_ratio would still compile, as both are doubles.
ElasticNetParams net(double alpha, double l1_ratio, std::int64_t max_iter = 1000, double tol = 1e-4,
                     bool fit_intercept = true) {
  return {alpha, l1_ratio, max_iter, tol, fit_intercept};
}

// Needs a non-empty vector; an empty one gives 0 / 0, which is NaN.
double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

class ElasticNetFit : public ::testing::Test {
 protected:
  // x must stay declared before y: members are initialized in declaration order, and y is computed
  // from x.
  const Matrix x = random_matrix(60, 5, 17);
  const std::vector<double> y = linear_targets(x, {3.0, 0.0, -2.0, 0.5, 0.0}, 1.5, 0.1);
};

TEST_F(ElasticNetFit, LargeAlphaZeroesEverythingInOneSweep) {
  // The threshold of 1e6 exceeds each column's product with y, so the first sweep moves nothing
  // and its largest change, 0, is already below tol.
  auto fitted = fit_elastic_net(net(1e6, 1.0), x, y);
  ASSERT_TRUE(fitted.ok());
  for (double w : fitted->coef) EXPECT_EQ(w, 0.0);
  EXPECT_DOUBLE_EQ(fitted->intercept, mean(y));
  EXPECT_EQ(fitted->n_iter, 1u);
  EXPECT_EQ(fitted->n_features, 5u);
}

TEST_F(ElasticNetFit, SweepCounts) {
  auto none = fit_elastic_net(net(1.0, 0.5, 0), x, y);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->n_iter, 0u);
  for (double w : none->coef) EXPECT_EQ(w, 0.0);
  EXPECT_DOUBLE_EQ(none->intercept, mean(y));
  // With fit_intercept off the intercept stays 0 instead of taking the mean of y.
  auto none_origin = fit_elastic_net(net(1.0, 0.5, 0, 1e-4, false), x, y);
  ASSERT_TRUE(none_origin.ok());
  EXPECT_EQ(none_origin->intercept, 0.0);

  // tol 0 never stops early.
  auto every = fit_elastic_net(net(0.5, 0.5, 7, 0.0), x, y);
  ASSERT_TRUE(every.ok());
  EXPECT_EQ(every->n_iter, 7u);
}

TEST_F(ElasticNetFit, SolutionMeetsTheOptimalityConditions) {
  for (double l1_ratio : {1.0, 0.5, 0.0}) {
    SCOPED_TRACE(l1_ratio);
    const double alpha = 4.0;
    auto fitted = fit_elastic_net(net(alpha, l1_ratio, 10000, 1e-13), x, y);
    ASSERT_TRUE(fitted.ok());
    // The residual below has no intercept term, so it is formed from the prepared x and y and not
    // from the raw data.
    const PreparedProblem p = prepare_least_squares(x, y, nullptr, true);
    const double l1 = alpha * l1_ratio;
    const double l2 = alpha * (1 - l1_ratio);
    std::vector<double> r(p.y);
    for (std::size_t i = 0; i < x.rows(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) r[i] -= p.x(i, j) * fitted->coef[j];
    }
    for (std::size_t j = 0; j < x.cols(); ++j) {
      double g = 0.0;
      for (std::size_t i = 0; i < x.rows(); ++i) g += p.x(i, j) * r[i];
      const double w = fitted->coef[j];
      // g is the column's product with the residual. At a minimum a zero coefficient needs |g| <=
      // l1, and any other needs g = l1 * sign(w) + l2 * w. For l1_ratio 0.5 both penalties are 2,
      // so w = 3 would need g = 2 + 6 = 8 and w = -2 would need -6.
      if (w == 0.0) {
        EXPECT_LE(std::fabs(g), l1 + 1e-9) << j;
      } else {
        EXPECT_NEAR(g, l1 * (w > 0 ? 1.0 : -1.0) + l2 * w, 1e-9) << j;
      }
    }
    if (l1_ratio == 1.0) {
      // The lasso drops the two columns without signal.
      EXPECT_EQ(fitted->coef[1], 0.0);
      EXPECT_EQ(fitted->coef[4], 0.0);
    }
    // Pure ridge has no threshold: it shrinks coefficients without setting them exactly to 0, so
    // even the columns without signal keep a small weight.
    if (l1_ratio == 0.0) {
      for (double w : fitted->coef) EXPECT_NE(w, 0.0);
    }
  }
}

TEST_F(ElasticNetFit, AlphaZeroApproachesLeastSquares) {
  // With alpha 0 both penalty terms are 0 whatever l1_ratio says, so the two fits minimize the
  // same squared error.
  auto fitted = fit_elastic_net(net(0.0, 0.5, 10000, 1e-14), x, y);
  auto ols = fit_linear_regression({}, x, y, {});
  ASSERT_TRUE(fitted.ok() && ols.ok());
  expect_near_vector(fitted->coef, ols->coef, 1e-9);
  EXPECT_NEAR(fitted->intercept, ols->intercept, 1e-9);
}

TEST_F(ElasticNetFit, ParameterErrorsInOrder) {
  struct Case {
    ElasticNetParams params;
    const char* want;
  };
  // Two rows carry two faults to fix the order of the checks: alpha -1 is reported before l1_ratio
  // 2, and a NaN l1_ratio before max_iter -3.
  const Case cases[] = {
      {net(-1.0, 2.0), "invalid parameter `alpha`: must be >= 0, got -1"},
      {net(1.0, 1.5), "invalid parameter `l1_ratio`: must be <= 1, got 1.5"},
      {net(1.0, -0.1), "invalid parameter `l1_ratio`: must be >= 0, got -0.1"},
      {net(1.0, 0.5, 10, INFINITY), "invalid parameter `tol`: must not be Inf"},
      {net(1.0, 0.5, 10, std::numeric_limits<double>::quiet_NaN()), "invalid parameter `tol`: must not be NaN"},
      {net(1.0, std::numeric_limits<double>::quiet_NaN(), -3), "invalid parameter `l1_ratio`: must not be NaN"},
      {net(1.0, 0.5, -3), "invalid parameter `max_iter`: must be >= 0, got -3"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(fit_elastic_net(c.params, x, y)), c.want);
  EXPECT_EQ(error_text(fit_elastic_net(net(1.0, 0.5), x, std::vector<double>(60, INFINITY))),
            "invalid input: input contains Inf \u2014 scale or clip extreme values");
}

TEST(ElasticNetEdges, ZeroColumnWithoutRidgeShareKeepsZero) {
  Matrix x = random_matrix(20, 3, 2);
  for (std::size_t i = 0; i < 20; ++i) x(i, 1) = 0.0;
  const std::vector<double> y = linear_targets(x, {1.0, 0.0, 1.0}, 0.0);
  // Both settings give a ridge share of 0 (0.1 * (1 - 1) and 0 * 0.5). The zero column then has a
  // divisor of 0, and a plain update would compute 0 / 0 and spread NaN to the intercept.
  for (const ElasticNetParams p : {net(0.1, 1.0), net(0.0, 0.5)}) {
    auto fitted = fit_elastic_net(p, x, y);
    ASSERT_TRUE(fitted.ok());
    EXPECT_EQ(fitted->coef[1], 0.0);
    for (double w : fitted->coef) EXPECT_TRUE(std::isfinite(w));
    EXPECT_TRUE(std::isfinite(fitted->intercept));
  }
}

}  // namespace
}  // namespace quorvel::ml::linear
