/*
 * Checks the one-class machine at three levels: the starting multipliers, the fitted model, and
 * the registered estimator driven through its common interface. Expected values are mostly
 * recomputed from the kernel or from the dual's constraints, where the multipliers sum to 1 and
 * none exceeds U = 1 / (nu * n). A row is inside when its kernel sum reaches rho, that is when the
 * decision value is at least 0. The registry test must call register_all before it looks anything
 * up.
 */
#include "ml/svm/one_class.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ml/registry/register_all.hpp"
#include "ml/svm/registration.hpp"
#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::value_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(OneClassSVM, StartingMultipliers) {
  struct Case {
    std::size_t n;
    double nu;
    std::vector<double> alpha;
  };
  // The start fills rows from the front with U and gives the next row what is left of the sum. For
  // n = 3 and nu = 0.5, U = 1 / 1.5 = 2/3, so the rows get 2/3, 1/3 and 0.
  const std::vector<Case> cases{
      {4, 0.5, {0.5, 0.5, 0, 0}},
      {3, 0.5, {2.0 / 3.0, 1.0 / 3.0, 0}},
      {1, 0.5, {1.0}},  // [2] rescaled to sum 1
      {1, 1.0, {1.0}},
      {5, 1.0, {0.2, 0.2, 0.2, 0.2, 0.2}},
      {10, 0.05, {1.0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // k raised to 1, capped at U = 2
  };
  for (const Case& c : cases) {
    const auto alpha = one_class_start(c.n, c.nu);
    ASSERT_EQ(alpha.size(), c.alpha.size());
    for (std::size_t i = 0; i < alpha.size(); ++i) EXPECT_DOUBLE_EQ(alpha[i], c.alpha[i]) << c.n << " " << c.nu;
  }
}

TEST(OneClassSVM, OneRowIsItsOwnSupport) {
  for (const double nu : {0.5, 1.0}) {
    const FittedOneClassSVM f = value_of(fit_one_class_svm({.nu = nu}, matrix_of({{3, -1}})));
    EXPECT_EQ(f.support, (std::vector<std::size_t>{0}));
    // The single multiplier is 1 and the RBF kernel of a row with itself is exp(0) = 1, so rho = 1
    // * 1.
    EXPECT_DOUBLE_EQ(f.rho, 1.0);
    EXPECT_EQ(value_of(f.predict(matrix_of({{3, -1}}))), (std::vector<double>{1.0}));  // f = 0 is inside
    // The squared distance is 27 * 27 + 11 * 11 = 850, so the kernel is practically 0 and the
    // decision value is about -1.
    EXPECT_EQ(value_of(f.predict(matrix_of({{30, 10}}))), (std::vector<double>{-1.0}));
  }
}

TEST(OneClassSVM, NuOneMakesEverySampleASupportVector) {
  const Matrix x = testing::walk_features();
  // With nu = 1, U is 1 / n, and n multipliers can sum to 1 only if each one sits at U.
  const FittedOneClassSVM f = value_of(fit_one_class_svm({.nu = 1.0}, x));
  EXPECT_EQ(f.support.size(), x.rows());
  // No free multiplier and no index below U: rho is the largest G.
  double largest = -INFINITY;
  // Must match what the fit uses by default: gamma unset on two columns is 1 / 2. The last two
  // arguments play no part in an RBF kernel.
  const KernelFn k = make_kernel(SvmKernel::Rbf, 0.5, 0, 3);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double g = 0.0;
    // G of row i is its kernel sum over all rows, each weighted by U = 1 / 40 for the 40 rows of
    // the walk.
    for (std::size_t j = 0; j < x.rows(); ++j) g += (1.0 / 40.0) * k(x, j, x, i);
    largest = std::max(largest, g);
  }
  EXPECT_NEAR(f.rho, largest, 1e-12);
}

// A solution of the dual: the multipliers sum to 1 within [0, U], and the
// free ones' training decision values sit at rho (the KKT conditions).
TEST(OneClassSVM, SolvesTheDual) {
  const Matrix x = testing::random_matrix(120, 3, 5);
  for (const double nu : {0.1, 0.3, 0.7}) {
    SCOPED_TRACE(nu);
    // tol is tighter than the 1e-5 allowed on the decision values below, so the stopping rule does
    // not decide the outcome.
    const FittedOneClassSVM f = value_of(fit_one_class_svm({.gamma = 0.8, .nu = nu, .tol = 1e-6}, x));
    const double upper = 1.0 / (nu * 120.0);
    double sum = 0.0;
    for (double a : f.dual_coef) {
      sum += a;
      EXPECT_LE(a, upper + 1e-12);
    }
    EXPECT_NEAR(sum, 1.0, 1e-9);
    const auto d = value_of(f.decision_function(x));
    for (std::size_t s = 0; s < f.support.size(); ++s) {
      // Only free multipliers pin a row to the boundary; a row at U may lie outside with a
      // negative decision value, so it is skipped. Entry s of dual_coef belongs to training row
      // support[s].
      if (f.dual_coef[s] < upper - 1e-7) {
        EXPECT_NEAR(d[f.support[s]], 0.0, 1e-5);
      }
    }
    // About nu of the training rows fall outside.
    const auto labels = value_of(f.predict(x));
    const auto outside = static_cast<double>(std::count(labels.begin(), labels.end(), -1.0));
    // Rows outside sit at U, and a sum of 1 has room for at most nu * n of those, 12 of 120 at nu
    // = 0.1. The extra 0.05 covers free rows that land just below 0.
    EXPECT_LE(outside / 120.0, nu + 0.05);
    EXPECT_TRUE(std::is_sorted(f.support.begin(), f.support.end()));
  }
}

TEST(OneClassSVM, RefusalsComeInOrder) {
  const Matrix x = testing::walk_features();
  Matrix bad = x;
  bad(3, 0) = kNaN;
  struct Case {
    const char* what;
    std::string got, want;
  };
  // The first two cases also carry nu = 0, which shows that the data checks run before the nu
  // check. In the last case 1e300 * 1e300 exceeds the range of a double, so the linear kernel is
  // infinite.
  const std::vector<Case> cases{
      {"NaN X", error_text(fit_one_class_svm({.nu = 0}, bad)),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"empty", error_text(fit_one_class_svm({.nu = 0}, Matrix(0, 2))),
       "invalid input: OneClassSVM requires at least 1 sample"},
      {"nu 0", error_text(fit_one_class_svm({.nu = 0}, x)), "invalid parameter `nu`: must be in (0.0, 1.0]"},
      {"nu 1.5", error_text(fit_one_class_svm({.nu = 1.5}, x)), "invalid parameter `nu`: must be in (0.0, 1.0]"},
      {"nu NaN", error_text(fit_one_class_svm({.nu = kNaN}, x)), "invalid parameter `nu`: must be in (0.0, 1.0]"},
      {"gamma NaN", error_text(fit_one_class_svm({.gamma = kNaN}, x)), "invalid parameter `gamma`: must not be NaN"},
      {"tol NaN", error_text(fit_one_class_svm({.tol = kNaN}, x)), "invalid parameter `tol`: must not be NaN"},
      {"max_iter -1", error_text(fit_one_class_svm({.max_iter = -1}, x)),
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"max_iter 0", error_text(fit_one_class_svm({.max_iter = 0}, x)),
       "convergence failed after 0 iterations: OneClassSVM did not converge in 0 iterations (tol=1.00e-3)"},
      {"max_iter 2", error_text(fit_one_class_svm({.tol = 1e-9, .max_iter = 2}, x)),
       "convergence failed after 2 iterations: OneClassSVM did not converge in 2 iterations (tol=1.00e-9)"},
      {"overflowing linear kernel",
       error_text(fit_one_class_svm({.kernel = SvmKernel::Linear}, matrix_of({{1e300}, {2}}))),
       "numerical error: kernel value is not finite: scale the features or lower gamma"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  const FittedOneClassSVM f = value_of(fit_one_class_svm({}, x));
  EXPECT_EQ(error_text(f.predict(Matrix(1, 1))), "dimension mismatch: expected 2 features, got 1 features");
  EXPECT_EQ(error_text(f.decision_function(Matrix(1, 3))), "dimension mismatch: expected 2 features, got 3 features");
  // No columns: gamma 1.0, a model.
  const FittedOneClassSVM none = value_of(fit_one_class_svm({}, Matrix(5, 0)));
  // One over the column count would be infinite here, and infinity times a zero distance is NaN;
  // 1.0 keeps each kernel value at exp(0) = 1.
  EXPECT_EQ(none.kernel.gamma, 1.0);
}

TEST(OneClassSVM, RegistrationAndOperationTable) {
  register_all();
  const auto names = list_registered_estimators();
  ASSERT_NE(std::find(names.begin(), names.end(), "OneClassSVM"), names.end());
  const EstimatorRegistration* r = estimator_list().find("OneClassSVM");
  // Compares addresses: the list hands out the registration object itself, not a copy.
  ASSERT_EQ(r, &kOneClassSvmRegistration);
  EXPECT_EQ(r->kind, EstimatorKind::OutlierDetector);
  EXPECT_TRUE(r->default_params().empty());
  auto made = r->constructor({{"nu", ParamValue::real(0.1)}});
  ASSERT_TRUE(made.ok());
  // The constructor was given nu = 0.1 and still reports the default; with_params below is the
  // call that changes it.
  EXPECT_EQ((*made)->get_params().at("nu"), ParamValue::real(0.5));
  EXPECT_EQ((*made)->kind(), EstimatorKind::OutlierDetector);
  auto changed = (*made)->with_params({{"nu", ParamValue::real(0.1)}});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ((*changed)->get_params().at("nu"), ParamValue::real(0.1));
  EXPECT_EQ((*changed)->clone_box()->get_params(), (*changed)->get_params());
  const Matrix x = testing::walk_features();
  // The machine learns without targets, so an empty vector must be accepted despite the row count.
  auto fitted = (*changed)->fit(x, std::vector<double>{}, FitOptions{});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  const auto p = (*fitted)->predict(x);
  ASSERT_TRUE(p.ok());
  for (double v : *p) EXPECT_TRUE(v == 1.0 || v == -1.0);
  // The route through the interface must give the same labels as a direct fit, which also shows
  // that the changed nu reached the solver.
  EXPECT_EQ(*p, value_of(value_of(fit_one_class_svm({.nu = 0.1}, x)).predict(x)));
}

}  // namespace
}  // namespace quorvel::ml::svm
