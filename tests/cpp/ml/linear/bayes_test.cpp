/*
 * Fits Bayesian ridge and ARD models and compares them with reference figures, with bounds that
 * follow from the priors, and with the untouched starting model. The wave data comes from closed
 * formulas, so the reference figures apply to the same inputs on each run. Comparisons with those
 * figures first tighten the stopping rule, so that they test the fixed point rather than the place
 * where a looser run happens to stop. Runs with max_iter 0 expose the state before the first
 * update.
 */
#include "ml/linear/bayes/bayes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/linalg/solvers.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::expect_near_vector;
using testing::random_matrix;

// 40 rows of three independent wave features, y = 1.5 x0 - 2 x1 + 0.5 x2 +
// 0.3 + 0.1 cos(2.1 i): the data the scikit-learn 1.2.1 figures below were
// taken on (BayesianRidge / ARDRegression(tol=1e-14, n_iter=1000), ARD with
// threshold_lambda=1e10).
struct WaveData {
  Matrix x{40, 3};
  std::vector<double> y;
  WaveData() {
    for (std::size_t i = 0; i < 40; ++i) {
      const double d = static_cast<double>(i);
      for (std::size_t j = 0; j < 3; ++j) {
        // The three columns run at frequencies 1.3, 2.6 and 3.9 with phases 0, 0.7 and 1.4. The
        // whole row must be filled before its target is computed from it.
        x(i, j) = std::sin(1.3 * d * static_cast<double>(j + 1) + 0.7 * static_cast<double>(j));
      }
      y.push_back(1.5 * x(i, 0) - 2.0 * x(i, 1) + 0.5 * x(i, 2) + 0.3 + 0.1 * std::cos(2.1 * d));
    }
  }
};

// Works for both parameter types because each has tol and max_iter; the priors and the other
// fields keep their defaults.
template <class Params>
Params converging() {
  Params p;
  p.tol = 1e-14;
  p.max_iter = 1000;
  return p;
}

TEST(BayesianRidge, ReachesThePeersFixedPoint) {
  const WaveData data;
  auto fitted = fit_bayesian_ridge(converging<BayesianRidgeParams>(), data.x, data.y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  expect_near_vector(fitted->coef, {1.5004692777023447, -1.9925719884604463, 0.49268396580039286}, 1e-7);
  EXPECT_NEAR(fitted->intercept, 0.3025399376247585, 1e-7);
  // Dividing by the expected value makes the tolerance relative: 1e-6 here allows about 1.8e-4 on
  // 182.9.
  EXPECT_NEAR(fitted->alpha / 182.91757708963135, 1.0, 1e-6);
  EXPECT_NEAR(fitted->lambda / 0.4640125313571642, 1.0, 1e-6);
  EXPECT_GT(fitted->n_iter, 1u);
  // Staying below max_iter shows that the tolerance ended the run, not the cap.
  EXPECT_LT(fitted->n_iter, 1000u);
  ASSERT_EQ(fitted->sigma.rows(), 3u);
  EXPECT_NEAR(fitted->sigma(0, 1), fitted->sigma(1, 0), 1e-15);

  BayesianRidgeParams origin = converging<BayesianRidgeParams>();
  origin.fit_intercept = false;
  auto no_intercept = fit_bayesian_ridge(origin, data.x, data.y, {});
  ASSERT_TRUE(no_intercept.ok());
  expect_near_vector(no_intercept->coef, {1.5008515540291505, -1.9742499013153634, 0.49464512962840795}, 1e-7);
  EXPECT_EQ(no_intercept->intercept, 0.0);
  // Without an intercept the offset of 0.3 has to be counted as noise, so the precision drops from
  // about 183 to 9.6, which is a noise level of about 0.32 instead of 0.074.
  EXPECT_NEAR(no_intercept->alpha / 9.587945074889852, 1.0, 1e-6);
}

TEST(BayesianRidge, IterationCountsAndTheStartingModel) {
  const WaveData data;
  BayesianRidgeParams none;
  none.max_iter = 0;
  auto start = fit_bayesian_ridge(none, data.x, data.y, {});
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->n_iter, 0u);
  EXPECT_EQ(start->coef, (std::vector<double>{0.0, 0.0, 0.0}));
  double mean = 0.0;
  for (double v : data.y) mean += v;
  // While all coefficients are 0, the best constant prediction is the mean of y.
  EXPECT_DOUBLE_EQ(start->intercept, mean / 40.0);
  EXPECT_EQ(start->lambda, 1.0);

  BayesianRidgeParams loose;
  loose.tol = 1e10;  // any change passes
  auto once = fit_bayesian_ridge(loose, data.x, data.y, {});
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(once->n_iter, 1u);

  // max_iter is still 0 here, so tol is validated even when no iteration would use it.
  none.tol = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(error_text(fit_bayesian_ridge(none, data.x, data.y, {})), "invalid parameter `tol`: must not be NaN");
}

TEST(BayesianRidge, NoiselessTargetsKeepAlphaLargeButBounded) {
  const Matrix x = random_matrix(60, 2, 13);
  const std::vector<double> y = testing::linear_targets(x, {2.0, -1.0}, 0.5, 0.0);
  auto fitted = fit_bayesian_ridge({}, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_TRUE(std::isfinite(fitted->alpha));
  EXPECT_GT(fitted->alpha, 1e6);
  // The precision update divides at most 60 + 2e-6 by the residual sum plus 2e-6. Even a perfect
  // fit therefore stops near 3e7 instead of dividing by zero.
  EXPECT_LE(fitted->alpha, (60.0 + 2e-6) / 2e-6);
  expect_near_vector(fitted->coef, {2.0, -1.0}, 1e-6);

  // Constant y: the variance floor keeps the starting alpha at 1e10.
  BayesianRidgeParams none;
  none.max_iter = 0;
  auto flat = fit_bayesian_ridge(none, x, std::vector<double>(60, 3.0), {});
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat->alpha, 1e10);
}

TEST(ARDRegression, MatchesThePeerWhileNothingIsPruned) {
  const WaveData data;
  auto fitted = fit_ard(converging<ARDRegressionParams>(), data.x, data.y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  expect_near_vector(fitted->coef, {1.5004693442996457, -1.992574946554396, 0.4922011473514182}, 1e-7);
  EXPECT_NEAR(fitted->intercept, 0.3025459264771546, 1e-7);
  EXPECT_NEAR(fitted->alpha / 182.9170049005937, 1.0, 1e-6);
  // ARD keeps one lambda per feature, each close to 1 / coef^2: 1 / 1.9926^2 is about 0.252, and
  // the small third coefficient gets the largest value, 4.12.
  const std::vector<double> lambda{0.44411169892948194, 0.25184848768521256, 4.1229100470594435};
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(fitted->lambda[j] / lambda[j], 1.0, 1e-6) << j;
}

TEST(ARDRegression, PrunesAnIrrelevantFeatureAndKeepsItsLambda) {
  // Column 2 is unrelated to y. lambda_i can reach (1 + 2 lambda_1) /
  // (2 lambda_2) at most, so with the fixed prior of 1e-6 it stays near
  // 5e5 and never passes 1e10; a weaker prior lets it.
  Matrix x = random_matrix(80, 3, 17);
  std::vector<double> y;
  for (std::size_t i = 0; i < 80; ++i) {
    y.push_back(2.0 * x(i, 0) - 1.0 * x(i, 1) + 0.05 * std::sin(5.0 * static_cast<double>(i)));
  }
  ARDRegressionParams p = converging<ARDRegressionParams>();
  // Raises the ceiling to about 1 / 2e-20 = 5e19, well past the pruning threshold of 1e10.
  p.lambda_2 = 1e-20;
  auto fitted = fit_ard(p, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // A pruned coefficient is exactly 0, not merely small, while its lambda keeps the large value
  // that caused the pruning.
  EXPECT_EQ(fitted->coef[2], 0.0);
  EXPECT_GT(fitted->lambda[2], 1e10);
  EXPECT_NEAR(fitted->coef[0], 2.0, 0.05);
  EXPECT_NEAR(fitted->coef[1], -1.0, 0.05);
  EXPECT_LT(fitted->lambda[0], 1e10);

  auto default_prior = fit_ard(converging<ARDRegressionParams>(), x, y, {});
  ASSERT_TRUE(default_prior.ok());
  // The default prior caps lambda at 500,001, so the feature cannot be pruned and its coefficient
  // stays nonzero.
  EXPECT_LE(default_prior->lambda[2], (1.0 + 2e-6) / 2e-6);
  EXPECT_NE(default_prior->coef[2], 0.0);

  ARDRegressionParams none;
  none.max_iter = 0;
  auto start = fit_ard(none, x, y, {});
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->n_iter, 0u);
  EXPECT_EQ(start->coef, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(start->lambda, (std::vector<double>{1.0, 1.0, 1.0}));
}

}  // namespace
}  // namespace quorvel::ml::linear
