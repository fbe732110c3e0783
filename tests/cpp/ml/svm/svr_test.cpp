/*
 * Fits the epsilon-tube regressor on small data and checks its refusal texts, its solution and its
 * parameter map. Inputs come from matrix_of or the shared walk helpers and go through fit_svr to a
 * FittedSVR, whose predict is then checked. value_of records a failed Result as a test failure and
 * returns a default object, so the lines after it still run.
 */
#include "ml/svm/svr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::value_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first case breaks both rules and must name C, which fixes C as checked before epsilon. The
// NaN cases need checks that fail on an unordered comparison: C <= 0 is false for NaN and would
// let it through.
TEST(SVR, RefusalsInCheckOrder) {
  const Matrix x = matrix_of({{0}, {1}, {2}});
  const std::vector<double> y{0, 1, 2};
  const auto with = [](double C, double epsilon) {
    SVRParams p;
    p.C = C;
    p.epsilon = epsilon;
    return p;
  };
  const struct {
    SVRParams params;
    const char* text;
  } cases[] = {
      {with(0, -0.1), "invalid parameter `C`: must be > 0"},
      {with(kNaN, 0.1), "invalid parameter `C`: must be > 0"},
      {with(1, -0.1), "invalid parameter `epsilon`: must be >= 0"},
      {with(1, kNaN), "invalid parameter `epsilon`: must be >= 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(fit_svr(c.params, x, y)), c.text) << c.text;
  EXPECT_TRUE(fit_svr(with(1, 0), x, y).ok());
  SVRParams p;
  // Zero iterations is a legal setting that ends as a convergence failure, while -1 is refused as
  // a parameter.
  p.max_iter = 0;
  EXPECT_EQ(error_text(fit_svr(p, x, y)),
            "convergence failed after 0 iterations: SMO (SVR) did not converge in 0 iterations (tol=1.00e-3)");
  p.max_iter = -1;
  EXPECT_EQ(error_text(fit_svr(p, x, y)), "invalid parameter `max_iter`: must be >= 0, got -1");
  const std::vector<double> inf_target{0, std::numeric_limits<double>::infinity(), 2};
  EXPECT_EQ(error_text(fit_svr(SVRParams{}, x, inf_target)),
            "invalid input: input contains Inf — scale or clip extreme values");
}

TEST(SVR, TargetsInsideTheTubeGiveNoSupportVectors) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}});
  // The largest target, 0.1, equals the default epsilon, so the zero function already leaves each
  // residual within the tube, its edge included.
  const std::vector<double> y{0.1, -0.05, 0.0};
  const FittedSVR m = value_of(fit_svr(SVRParams{}, x, y));
  EXPECT_TRUE(m.support.empty());
  EXPECT_EQ(m.intercept, 0.0);
  EXPECT_EQ(value_of(m.predict(matrix_of({{5, 5}, {-1, 3}}))), (std::vector<double>{0, 0}));
  // The feature count must outlive the fit even with no support vectors to take it from.
  EXPECT_EQ(error_text(m.predict(matrix_of({{1, 2, 3}}))), "dimension mismatch: expected 2 features, got 3 features");
}

TEST(SVR, FollowsTheWalkNearThePeer) {
  // scikit-learn's SVR(C=1, gamma=0.5, epsilon=0.1) predicts 0.547, -0.679,
  // 0.600 here with a training RMSE of 0.079. This dual has no equality
  // constraint, so the fits differ a little: predictions within 0.05.
  const Matrix x = testing::walk_features();
  const std::vector<double> y = testing::walk_targets(x);
  SVRParams p;
  p.gamma = 0.5;
  // Tighter than the default 1e-3, with a higher iteration cap to match, so that solver error
  // stays small beside the 0.05 allowed below.
  p.tol = 1e-6;
  p.max_iter = 1000000;
  const FittedSVR m = value_of(fit_svr(p, x, y));
  const std::vector<double> got = value_of(m.predict(matrix_of({{0.5, 0.5}, {-1, 0.2}, {1.5, -1}})));
  const std::vector<double> peer{0.5474414117293434, -0.6790227629467539, 0.6002609757195314};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], peer[i], 0.05) << i;
  const std::vector<double> back = value_of(m.predict(x));
  double sq = 0;
  for (std::size_t i = 0; i < y.size(); ++i) sq += (back[i] - y[i]) * (back[i] - y[i]);
  EXPECT_LT(std::sqrt(sq / static_cast<double>(y.size())), 0.1);
  // Rows with a negligible coefficient must not be listed as support; dual_coef runs parallel to
  // support.
  for (std::size_t k = 0; k < m.support.size(); ++k) EXPECT_GT(std::fabs(m.dual_coef[k]), 1e-7);
}

TEST(SVR, Params) {
  SVRParams p;
  // An unset gamma has no entry in the map.
  EXPECT_EQ(get_params(p), (ParamMap{{"C", ParamValue::real(1.0)},
                                     {"coef0", ParamValue::real(0.0)},
                                     {"degree", ParamValue::integer(3)},
                                     {"epsilon", ParamValue::real(0.1)},
                                     {"max_iter", ParamValue::integer(10000)},
                                     {"tol", ParamValue::real(1e-3)}}));
  const SVRParams q = with_params(p, {{"epsilon", ParamValue::real(0.5)}, {"gamma", ParamValue::real(2.0)}});
  // Epsilon is taken from the map but gamma is not, which is why the walk test sets the field
  // directly.
  EXPECT_EQ(q.epsilon, 0.5);
  EXPECT_FALSE(q.gamma.has_value());
}

}  // namespace
}  // namespace quorvel::ml::svm
