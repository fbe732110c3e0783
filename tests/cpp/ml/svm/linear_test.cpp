/*
 * Fits the linear classifier and the linear regressor on small data and checks the weights, the
 * predictions and the exact refusal texts. Single-pass fits pin the size of the step, and
 * zero-pass fits show what an untouched model predicts. Longer fits are held only to loose bounds,
 * since the method takes fixed steps and does not solve exactly. The last tests cover weights that
 * overflow and the conversion between parameter structs and maps.
 */
#include "ml/svm/linear.hpp"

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

// Both samples start inside the margin at w = 0. The sample at 0 adds nothing to the weight, and
// the two opposite labels cancel in the intercept, which is why it stays exactly 0.
TEST(LinearSVC, OnePassOfTheFixedStep) {
  const Matrix x = matrix_of({{0}, {2}});
  const std::vector<double> y{0, 1};
  const FittedLinearSVC one = value_of(fit_linear_svc({.C = 1.0, .tol = 1e-4, .max_iter = 1}, x, y));
  EXPECT_DOUBLE_EQ(one.coef[0], 1.0 / 3.0);
  EXPECT_EQ(one.intercept, 0.0);
  EXPECT_EQ(one.classes, (std::vector<double>{0, 1}));
  EXPECT_EQ(value_of(one.predict(matrix_of({{0}}))), (std::vector<double>{1}));  // d = 0: the last class
  const FittedLinearSVC none = value_of(fit_linear_svc({.max_iter = 0}, x, y));
  EXPECT_EQ(none.coef, (std::vector<double>{0.0}));
  // With no pass taken the weight and intercept are 0, so d = 0 for both queries and the tie gives
  // class 1 even at -5.
  EXPECT_EQ(value_of(none.predict(matrix_of({{-5}, {5}}))), (std::vector<double>{1, 1}));
}

TEST(LinearSVC, SeparatesTwoClasses) {
  const Matrix x = testing::walk_features();
  std::vector<double> y(x.rows());
  // Labels other than 0 and 1 show that predictions come back as the caller's own values. The true
  // boundary passes through the origin, so the two classes can be separated.
  for (std::size_t i = 0; i < x.rows(); ++i) y[i] = x(i, 0) - x(i, 1) > 0 ? 3.0 : -2.0;
  const FittedLinearSVC fitted = value_of(fit_linear_svc({.C = 10.0, .max_iter = 5000}, x, y));
  const auto p = value_of(fitted.predict(x));
  std::size_t right = 0;
  for (std::size_t i = 0; i < y.size(); ++i) right += p[i] == y[i];
  EXPECT_GE(right, 32u);  // a fixed-step subgradient method, not an exact solver: 80% of a separable set
  const auto d = value_of(fitted.decision_function(x));
  // Ties the two outputs together: predict must be the sign of the decision value, with d = 0
  // going to the larger label.
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_EQ(p[i], d[i] >= 0 ? 3.0 : -2.0);
}

TEST(LinearSVC, RefusalsComeInOrder) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}});
  Matrix inf = x;
  inf(1, 1) = std::numeric_limits<double>::infinity();
  const std::vector<double> y{0, 1, 1};
  struct Case {
    const char* what;
    std::string got, want;
  };
  // Each entry spoils one thing in a call that is otherwise accepted, so its message can come from
  // one check alone. C as NaN must give the same text as C = 0; a test written as C <= 0 would let
  // NaN through, because comparisons with NaN are false.
  const std::vector<Case> cases{
      {"length", error_text(fit_linear_svc({}, x, std::vector<double>{0, 1})),
       "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {"infinite X", error_text(fit_linear_svc({}, inf, y)),
       "invalid input: input contains Inf — scale or clip extreme values"},
      {"NaN label", error_text(fit_linear_svc({}, x, std::vector<double>{0, kNaN, 1})),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"C 0", error_text(fit_linear_svc({.C = 0}, x, y)), "invalid parameter `C`: must be > 0"},
      {"C NaN", error_text(fit_linear_svc({.C = kNaN}, x, y)), "invalid parameter `C`: must be > 0"},
      {"tol NaN", error_text(fit_linear_svc({.tol = kNaN}, x, y)), "invalid parameter `tol`: must not be NaN"},
      {"max_iter -1", error_text(fit_linear_svc({.max_iter = -1}, x, y)),
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"one class", error_text(fit_linear_svc({}, x, std::vector<double>{1, 1, 1})),
       "invalid input: LinearSVC requires at least 2 classes"},
      {"three classes", error_text(fit_linear_svc({}, x, std::vector<double>{0, 1, 2})),
       "invalid input: LinearSVC supports binary classification only (found 3 classes). Use "
       "OneVsRestClassifier(LinearSVC) for multi-class."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Fitted on 2 features, then asked with 1 and with 3, so both a narrower and a wider query must
  // be refused.
  const FittedLinearSVC fitted = value_of(fit_linear_svc({}, x, y));
  EXPECT_EQ(error_text(fitted.predict(Matrix(1, 1))), "dimension mismatch: expected 2 features, got 1 features");
  EXPECT_EQ(error_text(fitted.decision_function(Matrix(1, 3))),
            "dimension mismatch: expected 2 features, got 3 features");
}

TEST(LinearSVR, StepsOfTheEpsilonInsensitivePrimal) {
  const Matrix one = matrix_of({{1}});
  const FittedLinearSVR step = value_of(fit_linear_svr({.max_iter = 1}, one, std::vector<double>{2}));
  // The feature is 1, so weight and intercept receive the same pull and move together to 0.5; the
  // prediction is then 1, halfway to the target 2.
  EXPECT_EQ(step.coef, (std::vector<double>{0.5}));
  EXPECT_EQ(step.intercept, 0.5);
  const FittedLinearSVR none = value_of(fit_linear_svr({.max_iter = 0}, one, std::vector<double>{2}));
  EXPECT_EQ(value_of(none.predict(matrix_of({{7}}))), (std::vector<double>{0}));
  // y = 0: the first gradient is 0, so the fit stops with w = 0.
  const Matrix x = testing::walk_features();
  const FittedLinearSVR flat = value_of(fit_linear_svr({}, x, std::vector<double>(x.rows(), 0.0)));
  EXPECT_EQ(flat.coef, (std::vector<double>{0, 0}));
  EXPECT_EQ(flat.intercept, 0.0);
  // A residual exactly epsilon adds nothing: y = 1 with epsilon 1 stays at 0.
  const FittedLinearSVR edge = value_of(fit_linear_svr({.epsilon = 1.0}, one, std::vector<double>{1}));
  // The residual at the start is |0 - 1| = 1, which is not greater than epsilon, so the weight
  // never leaves 0.
  EXPECT_EQ(edge.coef, (std::vector<double>{0}));
  // A line is found.
  std::vector<double> y(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) y[i] = 2 * x(i, 0) - x(i, 1) + 0.5;
  // The targets have no noise, so a large C, which weakens the pull of the weights towards 0, lets
  // the fit come close to 2, -1 and 0.5. The small tol keeps it from stopping early.
  const FittedLinearSVR line = value_of(fit_linear_svr({.C = 100.0, .tol = 1e-8, .max_iter = 20000}, x, y));
  EXPECT_NEAR(line.coef[0], 2.0, 0.05);
  EXPECT_NEAR(line.coef[1], -1.0, 0.05);
  EXPECT_NEAR(line.intercept, 0.5, 0.05);
}

TEST(LinearSVR, RefusalsComeInOrder) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}});
  const std::vector<double> y{0, 1};
  // Both C and epsilon are bad here, and the message names C: that check comes first.
  EXPECT_EQ(error_text(fit_linear_svr({.C = 0, .epsilon = -1}, x, y)), "invalid parameter `C`: must be > 0");
  EXPECT_EQ(error_text(fit_linear_svr({.epsilon = -1}, x, y)), "invalid parameter `epsilon`: must be >= 0");
  EXPECT_EQ(error_text(fit_linear_svr({.epsilon = kNaN}, x, y)), "invalid parameter `epsilon`: must be >= 0");
  EXPECT_EQ(error_text(fit_linear_svr({.tol = kNaN}, x, y)), "invalid parameter `tol`: must not be NaN");
  EXPECT_EQ(error_text(fit_linear_svr({.max_iter = -1}, x, y)), "invalid parameter `max_iter`: must be >= 0, got -1");
  EXPECT_EQ(error_text(fit_linear_svr({}, x, std::vector<double>{0, kNaN})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // One sample is enough for the regressor, which needs no second class.
  const FittedLinearSVR fitted = value_of(fit_linear_svr({}, matrix_of({{0, 1, 2, 3}}), std::vector<double>{1}));
  EXPECT_EQ(error_text(fitted.predict(Matrix(1, 5))), "dimension mismatch: expected 4 features, got 5 features");
}

// A C near the smallest float makes w / C overflow on the second pass;
// the weights then turn NaN, which would be a model reported as fitted.
TEST(LinearSvm, OverflowingWeightsAreRefusedNotFittedAsNaN) {
  const Matrix x = matrix_of({{1}, {-1}, {2}});
  const std::vector<double> y{1, 0, 1};
  // 1e-310 is positive, so it passes the check on C. On the first pass w is 0 and w / C is 0;
  // after that, any weight above about 0.018 divided by 1e-310 exceeds the largest double. More
  // than one pass is therefore needed to reach the refusal.
  EXPECT_EQ(error_text(fit_linear_svc({.C = 1e-310, .max_iter = 50}, x, y)),
            "numerical error: LinearSVC weights are not finite: scale the features");
  // Features near the float range alone stay finite: the products overflow
  // to infinities that the margin tests read as met.
  const Matrix extreme = matrix_of({{1e300}, {-1e300}, {1e300}});
  const auto fitted = fit_linear_svc({.max_iter = 50}, extreme, y);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // The labels follow the sign of the feature, so the predictions are right as long as the
  // decision values keep their sign, whatever their size.
  EXPECT_EQ(value_of(fitted->predict(extreme)), y);
}

TEST(LinearSvm, ParameterMaps) {
  EXPECT_EQ(get_params(LinearSVCParams{}),
            (ParamMap{{"C", ParamValue::real(1.0)}, {"max_iter", ParamValue::integer(1000)},
                      {"tol", ParamValue::real(1e-4)}}));
  // max_iter = -1 is stored as given, since the range is checked when fitting and not here. tol
  // arrives as an integer where a real is expected, so it is passed over and the default 1e-4
  // stays.
  const auto svc = with_params(LinearSVCParams{}, {{"C", ParamValue::real(2.0)}, {"max_iter", ParamValue::integer(-1)},
                                                   {"tol", ParamValue::integer(1)}});
  EXPECT_EQ(svc, (LinearSVCParams{.C = 2.0, .tol = 1e-4, .max_iter = -1}));
  EXPECT_EQ(get_params(LinearSVRParams{}),
            (ParamMap{{"C", ParamValue::real(1.0)}, {"epsilon", ParamValue::real(0.0)},
                      {"max_iter", ParamValue::integer(1000)}, {"tol", ParamValue::real(1e-4)}}));
  // For the regressor, tol and max_iter appear in the map that get_params returns, yet setting
  // them leaves the defaults in place.
  EXPECT_EQ(with_params(LinearSVRParams{}, {{"tol", ParamValue::real(0.1)}, {"max_iter", ParamValue::integer(3)}}),
            LinearSVRParams{});
  // C and epsilon, in contrast, are applied.
  EXPECT_EQ(with_params(LinearSVRParams{}, {{"C", ParamValue::real(3.0)}, {"epsilon", ParamValue::real(0.2)}}),
            (LinearSVRParams{.C = 3.0, .epsilon = 0.2}));
}

}  // namespace
}  // namespace quorvel::ml::svm
