/*
 * Pins the two nu-parameterised machines to their visible results: exact refusal texts, fitted
 * fields and predictions. The classifier is compared field by field with the C classifier, because
 * a nu fit must equal a C fit once nu is converted through the size of the smaller class. The
 * regressor is judged by its error on a smooth target and by the layout of its support vectors.
 * The closing test reads and changes parameters by name.
 */
#include "ml/svm/nu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ml/svm/svc.hpp"
#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::value_of;

// NaN compares false with everything, so a range check written as nu <= 0 || nu > 1 would let it
// through; the cases that use it demand a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

NuSVCParams nu_svc(double nu) {
  NuSVCParams p;
  p.nu = nu;
  return p;
}

TEST(NuSVC, RefusalsInCheckOrder) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  // One row of label 1 against three of label 0 puts the largest feasible nu at 2 * 1 / 4 = 0.5,
  // so 0.6 and 1.0 pass the (0, 1] check and are still refused.
  const std::vector<double> skewed{0, 0, 0, 1};
  const struct {
    NuSVCParams params;
    std::vector<double> y;
    const char* text;
  } cases[] = {
      {nu_svc(0.0), skewed, "invalid parameter `nu`: must be in (0, 1]"},
      {nu_svc(1.0000001), skewed, "invalid parameter `nu`: must be in (0, 1]"},
      {nu_svc(kNaN), skewed, "invalid parameter `nu`: must be in (0, 1]"},
      {nu_svc(0.6), skewed, "invalid parameter `nu`: nu=0.6 is infeasible for this data (max feasible nu=0.5000)"},
      {nu_svc(1.0), skewed, "invalid parameter `nu`: nu=1 is infeasible for this data (max feasible nu=0.5000)"},
      {nu_svc(0.5), {2, 2, 2, 2}, "invalid input: NuSVC requires at least 2 classes"},
      {nu_svc(0.5), {1, 2, 3, 3},
       "invalid input: NuSVC supports binary classification only (found 3 classes). Use "
       "OneVsRestClassifier(NuSVC) for multi-class."},
      // Two labels closer than 1e-10 are two classes, both encoded +1: nothing is feasible.
      {nu_svc(0.1), {1, 1 + 1e-12, 1, 1},
       "invalid parameter `nu`: nu=0.1 is infeasible for this data (max feasible nu=0.0000)"},
      {nu_svc(0.5), {0, kNaN, 1, 1}, "invalid input: input contains NaN — preprocess with imputation or removal"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(fit_nu_svc(c.params, x, c.y)), c.text) << c.text;
  NuSVCParams bad_iter = nu_svc(0.5);
  bad_iter.max_iter = -1;
  EXPECT_EQ(error_text(fit_nu_svc(bad_iter, x, skewed)), "invalid parameter `max_iter`: must be >= 0, got -1");
  NuSVCParams nan_tol = nu_svc(0.5);
  nan_tol.tol = kNaN;
  EXPECT_EQ(error_text(fit_nu_svc(nan_tol, x, skewed)), "invalid parameter `tol`: must not be NaN");
}

TEST(NuSVC, FitsAtTheFeasibleBoundAndAnswersItsOwnLabels) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  const std::vector<double> y{-1, -1, -1, 5};
  // nu = 0.5 is the bound (C = 2): accepted.
  const FittedSVC m = value_of(fit_nu_svc(nu_svc(0.5), x, y));
  EXPECT_EQ(m.classes, (std::vector<double>{-1, 5}));
  for (const double label : value_of(m.predict(matrix_of({{-5}, {0}, {3}, {9}})))) {
    EXPECT_TRUE(label == -1.0 || label == 5.0) << label;
  }
  // A decision value of exactly 0 gives the larger label.
  FittedSVC zero = m;
  // With zero coefficients the kernel sum vanishes and the decision value is the intercept alone,
  // so the tie and the NaN case can be set by hand.
  zero.dual_coef.assign(zero.dual_coef.size(), 0.0);
  zero.intercept = 0.0;
  EXPECT_EQ(value_of(zero.predict(matrix_of({{1}}))), (std::vector<double>{5}));
  // A NaN decision is not >= 0, so the answer falls to the smaller label.
  zero.intercept = kNaN;
  EXPECT_EQ(value_of(zero.predict(matrix_of({{1}}))), (std::vector<double>{-1}));
}

TEST(NuSVC, IsTheCClassifierAtOneOverNuTimesTheSmallerClass) {
  const Matrix x = testing::walk_features();
  const std::vector<double> y = testing::walk_labels(x);
  std::size_t ones = 0;
  for (const double v : y) ones += v == 1.0;
  const std::size_t smaller = std::min(ones, y.size() - ones);
  NuSVCParams p = nu_svc(0.5);
  p.gamma = 0.5;
  p.tol = 1e-6;
  p.max_iter = 1000000;
  const FittedSVC m = value_of(fit_nu_svc(p, x, y));
  SVCParams c;
  // nu becomes C = 1 / (nu * smaller class): one row in the smaller class and nu 0.5 give 1 / 0.5
  // = 2. The other settings must match p, or the fits would differ for another reason.
  c.C = 1.0 / (0.5 * static_cast<double>(smaller));
  c.gamma = 0.5;
  c.tol = 1e-6;
  c.max_iter = 1000000;
  const FittedSVC same = value_of(fit_svc(c, x, y));
  EXPECT_EQ(m.support, same.support);
  EXPECT_EQ(m.dual_coef, same.dual_coef);
  EXPECT_EQ(m.intercept, same.intercept);
  EXPECT_EQ(m.n_support, same.n_support);
  double balance = 0;
  for (const double d : m.dual_coef) {
    // A coefficient is a multiplier in [0, C] carrying the sign of its class, so the bound is on
    // the absolute value and the signed sum must be zero, the dual's equality constraint.
    EXPECT_LE(std::fabs(d), c.C + 1e-12);
    balance += d;
  }
  EXPECT_NEAR(balance, 0.0, 1e-9);
  EXPECT_EQ(m.n_support[0] + m.n_support[1], m.support.size());
}

TEST(NuSVR, RefusalsAndTheBudget) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}});
  const std::vector<double> y{0, 1, 2, 3};
  NuSVRParams p;
  // Both nu and C are out of range here; the text names nu, so nu is checked first.
  p.nu = 0;
  p.C = 0;
  EXPECT_EQ(error_text(fit_nu_svr(p, x, y)), "invalid parameter `nu`: must be in (0, 1]");
  p.nu = 0.5;
  EXPECT_EQ(error_text(fit_nu_svr(p, x, y)), "invalid parameter `C`: must be > 0");
  p.C = kNaN;
  EXPECT_EQ(error_text(fit_nu_svr(p, x, y)), "invalid parameter `C`: must be > 0");
  p.C = 1;
  // Zero is a permitted budget that runs out at once, hence a convergence failure and not an
  // invalid parameter.
  p.max_iter = 0;
  EXPECT_EQ(error_text(fit_nu_svr(p, x, y)),
            "convergence failed after 0 iterations: NuSVR did not converge in 0 iterations (tol=1.00e-3)");
  p.max_iter = 10000;
  p.gamma = kNaN;
  EXPECT_EQ(error_text(fit_nu_svr(p, x, y)), "invalid parameter `gamma`: must not be NaN");
  const Matrix wrong(2, 4);
  // Empties the optional so the fit derives gamma itself; the NaN left from the case above would
  // be refused again.
  p.gamma.reset();
  const FittedSVR m = value_of(fit_nu_svr(p, x, y));
  EXPECT_EQ(error_text(m.predict(wrong)), "dimension mismatch: expected 1 features, got 4 features");
  const std::vector<double> nan_target{0, 1, kNaN, 3};
  EXPECT_EQ(error_text(fit_nu_svr(p, x, nan_target)),
            "invalid input: input contains NaN — preprocess with imputation or removal");
}

TEST(NuSVR, FollowsASmoothTarget) {
  const Matrix x = testing::walk_features();
  const std::vector<double> y = testing::walk_targets(x);
  NuSVRParams p;
  p.gamma = 0.5;
  p.C = 10;
  p.tol = 1e-4;
  p.max_iter = 1000000;
  const FittedSVR m = value_of(fit_nu_svr(p, x, y));
  const std::vector<double> back = value_of(m.predict(x));
  double sq = 0;
  for (std::size_t i = 0; i < y.size(); ++i) sq += (back[i] - y[i]) * (back[i] - y[i]);
  EXPECT_LT(std::sqrt(sq / static_cast<double>(y.size())), 0.1);
  // Fatal on purpose: the last check reads m.support[0], which an empty model does not have.
  ASSERT_FALSE(m.support.empty());
  // Strictly ascending row indices also rule out duplicates.
  for (std::size_t k = 1; k < m.support.size(); ++k) EXPECT_LT(m.support[k - 1], m.support[k]);
  EXPECT_EQ(m.support_vectors.rows(), m.support.size());
  EXPECT_EQ(m.support_vectors(0, 1), x(m.support[0], 1));
}

TEST(NuSvm, Params) {
  NuSVCParams c;
  EXPECT_EQ(get_params(c), (ParamMap{{"coef0", ParamValue::real(0.0)},
                                     {"degree", ParamValue::integer(3)},
                                     {"max_iter", ParamValue::integer(10000)},
                                     {"nu", ParamValue::real(0.5)},
                                     {"tol", ParamValue::real(1e-3)}}));
  // Value types matter: nu is taken from a real only, so integer 1 leaves 0.5. degree stays 3 even
  // though it is given as the integer type that get_params reports.
  const NuSVCParams c2 = with_params(c, {{"nu", ParamValue::integer(1)},
                                         {"degree", ParamValue::integer(5)},
                                         {"tol", ParamValue::real(0.01)},
                                         {"max_iter", ParamValue::integer(3)}});
  EXPECT_EQ(c2.nu, 0.5);
  EXPECT_EQ(c2.degree, 3u);
  EXPECT_EQ(c2.tol, 0.01);
  EXPECT_EQ(c2.max_iter, 3);
  NuSVRParams r;
  // One key more than the classifier's five, with C among them.
  EXPECT_EQ(get_params(r).size(), 6u);
  EXPECT_EQ(get_params(r).at("C"), ParamValue::real(1.0));
  const NuSVRParams r2 = with_params(r, {{"nu", ParamValue::real(0.25)}, {"C", ParamValue::real(4.0)}});
  EXPECT_EQ(r2.nu, 0.25);
  EXPECT_EQ(r2.C, 4.0);
}

}  // namespace
}  // namespace quorvel::ml::svm
