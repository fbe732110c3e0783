/*
 * Checks four covariance estimators (empirical, Ledoit-Wolf, minimum covariance determinant and
 * graphical lasso) on small matrices worked out by hand, on degenerate data and on a large matrix.
 * The empirical covariance is the yardstick: once its own numbers are pinned, the tests of the
 * other estimators build their expected values from it. A fit returns either a model or an error,
 * and error_of turns both into text for comparison. The last test recomputes the formulas
 * independently in long double and also demands identical bits across memory layouts and thread
 * counts.
 */
#include "ml/probabilistic/covariance/covariance.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ml/linalg/solvers.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::expect_near_matrix;
using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Maps success to a fixed text, so that a refusal test fails readably when the fit goes through.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("(no error)") : r.error().to_string();
}

const std::string kNaNText = "invalid input: input contains NaN — preprocess with imputation or removal";

TEST(Covariance, EmpiricalAndLedoitWolf) {
  // The column means are 1 and the deviations -1 and +1, so each entry is (1 + 1) / (n - 1) = 2.
  const Matrix x = matrix_of({{0, 0}, {2, 2}});
  const auto empirical = fit_empirical_covariance({}, x);
  ASSERT_TRUE(empirical.ok());
  EXPECT_EQ(empirical->location, (std::vector<double>{1, 1}));
  EXPECT_EQ(empirical->covariance, matrix_of({{2, 2}, {2, 2}}));
  // Taking the data as centred leaves the rows as they are: each entry is (0 + 4) / 1 = 4. The
  // divisor stays n - 1; dividing by n would give 2.
  const auto centred = fit_empirical_covariance({.assume_centered = true}, x);
  ASSERT_TRUE(centred.ok());
  EXPECT_EQ(centred->location, (std::vector<double>{0, 0}));
  EXPECT_EQ(centred->covariance, matrix_of({{4, 4}, {4, 4}}));

  const auto lw = fit_ledoit_wolf({}, x);
  ASSERT_TRUE(lw.ok());
  // Worked by hand: S is all 2s, so mu = 2 and delta = (4 + 4) / 2 = 4. Each row's products are 1,
  // 1 away from S, so beta = 8 / (2 * 2 * 2) = 1, and the shrinkage is 1 / 4. The off-diagonal
  // entries become 0.75 * 2 = 1.5, and the diagonal stays at 2.
  EXPECT_DOUBLE_EQ(lw->shrinkage, 0.25);
  expect_near_matrix(lw->covariance, matrix_of({{2, 1.5}, {1.5, 2}}), 1e-12);
  expect_near_matrix(testing::product(lw->covariance, lw->precision), matrix_of({{1, 0}, {0, 1}}), 1e-12);

  // Equal rows: shrinkage exactly 1, zero covariance and precision; one
  // column: shrinkage 1 and the empirical covariance.
  const auto equal = fit_ledoit_wolf({}, matrix_of({{3, 1}, {3, 1}, {3, 1}}));
  ASSERT_TRUE(equal.ok());
  EXPECT_EQ(equal->shrinkage, 1.0);
  EXPECT_EQ(equal->covariance, Matrix(2, 2));
  EXPECT_EQ(equal->precision, Matrix(2, 2));
  const Matrix column = matrix_of({{1}, {2}, {4}});
  const auto one = fit_ledoit_wolf({}, column);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->shrinkage, 1.0);
  EXPECT_DOUBLE_EQ(one->covariance(0, 0), fit_empirical_covariance({}, column)->covariance(0, 0));

  EXPECT_EQ(error_of(fit_ledoit_wolf({}, matrix_of({{1, 2}}))), "invalid input: LedoitWolf requires at least 2 samples");
  // A single row that also holds a NaN reports the NaN, which pins the order of the checks: cell
  // values first, then the number of samples.
  EXPECT_EQ(error_of(fit_ledoit_wolf({}, matrix_of({{kNaN, 2}}))), kNaNText);
  EXPECT_EQ(error_of(fit_empirical_covariance({}, Matrix(0, 2))),
            "invalid input: EmpiricalCovariance requires at least 2 samples");
  EXPECT_EQ(LedoitWolfParams{}.get_params(),
            (ParamMap{{"assume_centered", ParamValue::boolean(false)}, {"block_size", ParamValue::integer(1000)}}));
}

TEST(Covariance, MinCovDet) {
  EXPECT_EQ(error_of(fit_min_cov_det({}, testing::random_matrix(3, 3, 1))),
            "invalid input: MinCovDet requires n_samples (3) >= n_features + 1 (4)");
  const Matrix x = testing::random_matrix(10, 2, 5);
  // One value below the range, one above it, and NaN, which ordinary range comparisons can let
  // through.
  for (double bad : {0.4, 1.5, kNaN}) {
    MinCovDetParams given;
    given.support_fraction = bad;
    EXPECT_EQ(error_of(fit_min_cov_det(given, x)),
              "invalid parameter `support_fraction`: must be in [0.5, 1.0]");
  }
  MinCovDetParams params;
  params.random_state = 3;
  const auto a = fit_min_cov_det(params, x);
  const auto b = fit_min_cov_det(params, x);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // The same seed must reproduce the whole model, not just its support.
  EXPECT_EQ(*a, *b);
  // With support_fraction unset, 6 of the 10 rows are kept. The centred fit further down is
  // compared with this same support.
  EXPECT_EQ(std::count(a->support.begin(), a->support.end(), true), 6);

  // A far outlier stays out of the support.
  Matrix outlier = testing::random_matrix(20, 2, 6);
  outlier(7, 0) = 100;
  const auto robust = fit_min_cov_det(params, outlier);
  ASSERT_TRUE(robust.ok());
  EXPECT_FALSE(robust->support[7]);

  // Fraction 1: every row, the sample covariance plus the ridge.
  params.support_fraction = 1.0;
  const auto all = fit_min_cov_det(params, x);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(std::count(all->support.begin(), all->support.end(), true), 10);
  Matrix sample = fit_empirical_covariance({}, x)->covariance;
  // The ridge has to be added to the expected matrix: 1e-10 on the diagonal is a hundred times the
  // tolerance of 1e-12.
  for (std::size_t j = 0; j < 2; ++j) sample(j, j) += 1e-10;
  expect_near_matrix(all->covariance, sample, 1e-12);

  // assume_centered keeps the support and zeroes the location.
  params.support_fraction.reset();
  params.assume_centered = true;
  const auto centred = fit_min_cov_det(params, x);
  ASSERT_TRUE(centred.ok());
  EXPECT_EQ(centred->support, a->support);
  EXPECT_EQ(centred->location, (std::vector<double>{0, 0}));
}

TEST(Covariance, GraphicalLasso) {
  const Matrix x = testing::random_matrix(30, 4, 8);
  const Matrix s = fit_empirical_covariance({}, x)->covariance;
  // With alpha 0 there is no penalty, so the result is S and its pseudo-inverse without any sweep.
  // That is why the comparisons are exact and n_iter is 0.
  const auto plain = fit_graphical_lasso({.alpha = 0}, x);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->covariance, s);
  EXPECT_EQ(plain->precision, *linalg::pinv(s));
  EXPECT_EQ(plain->n_iter, 0u);
  EXPECT_EQ(error_of(fit_graphical_lasso({.alpha = -0.1}, x)), "invalid parameter `alpha`: must be >= 0");
  // The same bad alpha on a single row reports the sample count, so that check comes before the
  // one on alpha.
  EXPECT_EQ(error_of(fit_graphical_lasso({.alpha = -0.1}, matrix_of({{1, 2}}))),
            "invalid input: GraphicalLasso requires at least 2 samples");
  EXPECT_EQ(error_of(fit_graphical_lasso({.alpha = kNaN}, x)), "invalid parameter `alpha`: must not be NaN");
  EXPECT_EQ(error_of(fit_graphical_lasso({.max_iter = -1}, x)), "invalid parameter `max_iter`: must be >= 0, got -1");

  const Matrix column = matrix_of({{1}, {2}, {4}});
  // One column has a closed solution: the variance plus alpha, and its reciprocal. The mean is 7/3
  // and the squared deviations sum to 42/9, so the variance is 7/3 and the penalised value about
  // 2.4333. It is reported as one iteration.
  const auto one = fit_graphical_lasso({.alpha = 0.1}, column);
  ASSERT_TRUE(one.ok());
  const double s00 = fit_empirical_covariance({}, column)->covariance(0, 0);
  EXPECT_EQ(one->n_iter, 1u);
  EXPECT_DOUBLE_EQ(one->covariance(0, 0), s00 + 0.1);
  EXPECT_DOUBLE_EQ(one->precision(0, 0), 1.0 / (s00 + 0.1));

  // No sweeps allowed: the model is the starting point, with alpha already added to the diagonal
  // of S and no off-diagonal entries in the precision.
  const auto none = fit_graphical_lasso({.alpha = 0.05, .max_iter = 0}, x);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->n_iter, 0u);
  EXPECT_DOUBLE_EQ(none->covariance(1, 1), s(1, 1) + 0.05);
  EXPECT_EQ(none->precision(0, 1), 0.0);

  // A converged fit: the precision inverts the covariance closely and a
  // large alpha makes it diagonal.
  const auto fitted = fit_graphical_lasso({.alpha = 0.01, .tol = 1e-10}, x);
  ASSERT_TRUE(fitted.ok());
  // The default max_iter is 100, so a smaller count shows that the tolerance ended the fit rather
  // than the limit.
  EXPECT_LT(fitted->n_iter, 100u);
  expect_near_matrix(testing::product(fitted->covariance, fitted->precision),
                     matrix_of({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), 1e-6);
  const auto sparse = fit_graphical_lasso({.alpha = 10}, x);
  ASSERT_TRUE(sparse.ok());
  // The penalty sets entries to exactly 0 rather than merely making them small, so this compares
  // without a tolerance.
  EXPECT_EQ(sparse->precision(0, 1), 0.0);
  EXPECT_EQ(GraphicalLassoParams{}.get_params(),
            (ParamMap{{"alpha", ParamValue::real(0.01)}, {"assume_centered", ParamValue::boolean(false)},
                      {"max_iter", ParamValue::integer(100)}, {"tol", ParamValue::real(1e-4)}}));
}

// Duplicate rows, constant columns and p > n: finite results or typed
// errors from every estimator.
TEST(Covariance, DegenerateDataStaysFinite) {
  // Rows 4 to 7 repeat rows 0 to 3, and then column 1 becomes constant, so the empirical
  // covariance has a zero row and column and no ordinary inverse.
  Matrix dup = testing::random_matrix(8, 3, 2);
  for (std::size_t i = 4; i < 8; ++i) {
    for (std::size_t j = 0; j < 3; ++j) dup(i, j) = dup(i - 4, j);
  }
  for (std::size_t i = 0; i < 8; ++i) dup(i, 1) = 5.0;
  const Matrix wide = testing::random_matrix(3, 6, 3);
  // The cast gives both pointers the type const Matrix*. Without it the braced list would mix
  // Matrix* and const Matrix*, and its element type could not be deduced.
  for (const Matrix* x : {static_cast<const Matrix*>(&dup), &wide}) {
    const auto empirical = fit_empirical_covariance({}, *x);
    ASSERT_TRUE(empirical.ok());
    for (double v : empirical->precision.values()) EXPECT_TRUE(std::isfinite(v));
    const auto shrunk = fit_ledoit_wolf({}, *x);
    ASSERT_TRUE(shrunk.ok());
    for (double v : shrunk->precision.values()) EXPECT_TRUE(std::isfinite(v));
    const auto lasso = fit_graphical_lasso({}, *x);
    ASSERT_TRUE(lasso.ok());
    for (double v : lasso->precision.values()) EXPECT_TRUE(std::isfinite(v));
  }
  MinCovDetParams params;
  params.random_state = 1;
  const auto mcd = fit_min_cov_det(params, dup);
  ASSERT_TRUE(mcd.ok());
  for (double v : mcd->precision.values()) EXPECT_TRUE(std::isfinite(v));
  // Six features need at least seven rows, and this matrix has three, so the estimator refuses it
  // instead of returning a model.
  EXPECT_EQ(fit_min_cov_det(params, wide).error().kind(), MlError::Kind::InvalidInput);
}

// Past several blocks of rows, offset far from 0 so centring matters: the
// same bits whatever the layout of X or the thread count, and the values
// of the estimators' formulas summed in long double.
TEST(Covariance, ManyRowsAnyLayoutAndThreadCount) {
  const std::size_t n = 10000;
  const std::size_t p = 5;
  Matrix x = testing::random_matrix(n, p, 21);
  for (std::size_t i = 0; i < n; ++i) {
    // Column 0 is rewritten first, so the later columns add 0.3 times its new value. With r the
    // original noise, column 0 becomes 100 + 1.3 r and column 1 gets 30 + 0.39 r on top of its own
    // 100 and noise. The columns are thus correlated and centred near 100 or 130.
    for (std::size_t j = 0; j < p; ++j) x(i, j) = 100.0 + x(i, j) * static_cast<double>(j + 1) + 0.3 * x(i, 0);
  }
  // Holds the transpose, so viewing it transposed again reads the same n x p values with the
  // strides swapped.
  const Matrix columns = x.view().transposed().to_matrix();
  Matrix spaced(n, 2 * p);
  for (std::size_t i = 0; i < n; ++i) {
    // The values sit in the even columns only. Cell (i, j) is then at position 10 i + 2 j, which
    // matches the row stride 2p and the column stride 2 of the third view.
    for (std::size_t j = 0; j < p; ++j) spaced(i, 2 * j) = x(i, j);
  }
  const std::vector<std::pair<std::string, MatrixView>> views = {
      {"row-major", x.view()},
      {"column-major", columns.view().transposed()},
      {"every other column", MatrixView::over(spaced.values(), 0, n, p, 2 * static_cast<std::ptrdiff_t>(p), 2).value()},
  };
  // Declared outside the block because the one-thread limit lasts only as long as its object. The
  // fits over the views below must run after it is gone.
  FittedEmpiricalCovariance empirical;
  FittedLedoitWolf lw;
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    empirical = fit_empirical_covariance({}, x).value();
    lw = fit_ledoit_wolf({}, x).value();
  }
  for (const auto& [name, v] : views) {
    SCOPED_TRACE(name);
    const auto e = fit_empirical_covariance({}, v);
    ASSERT_TRUE(e.ok());
    // Exact comparison is intended: a sum split differently by thread count or layout would differ
    // in its last bits and fail here.
    EXPECT_EQ(e->location, empirical.location);
    EXPECT_EQ(e->covariance, empirical.covariance);
    const auto l = fit_ledoit_wolf({}, v);
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l->shrinkage, lw.shrinkage);
    EXPECT_EQ(l->covariance, lw.covariance);
  }

  // The reference uses plain loops in long double and shares no code with the estimators, so an
  // error in their blocked sums cannot hide in both.
  std::vector<long double> mean(p, 0.0L);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) mean[j] += x(i, j);
  }
  for (auto& m : mean) m /= n;
  std::vector<long double> s(p * p, 0.0L);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) s[a * p + b] += (x(i, a) - mean[a]) * (x(i, b) - mean[b]);
    }
  }
  for (auto& v : s) v /= n - 1;
  // mu is the mean of the diagonal, the scale of the shrinkage target mu I. Below, delta is the
  // squared distance from S to that target, divided by p.
  long double mu = 0.0L;
  for (std::size_t a = 0; a < p; ++a) mu += s[a * p + a];
  mu /= p;
  long double delta = 0.0L;
  long double beta = 0.0L;
  for (std::size_t a = 0; a < p; ++a) {
    EXPECT_NEAR(empirical.location[a], static_cast<double>(mean[a]), 1e-12);
    for (std::size_t b = 0; b < p; ++b) {
      EXPECT_NEAR(empirical.covariance(a, b), static_cast<double>(s[a * p + b]), 1e-12);
      const long double off = s[a * p + b] - (a == b ? mu : 0.0L);
      delta += off * off;
    }
  }
  delta /= p;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) {
        // beta gathers how far each row's outer product lies from S, which estimates the sampling
        // error of S. Dividing by n twice and by p puts it on the same scale as delta.
        const long double r = (x(i, a) - mean[a]) * (x(i, b) - mean[b]) - s[a * p + b];
        beta += r * r;
      }
    }
  }
  beta /= static_cast<long double>(n) * n * p;
  const double shrinkage = static_cast<double>(std::min(1.0L, std::max(0.0L, beta / delta)));
  // The tolerance below is relative to the shrinkage, so a value of 0 would leave no room for
  // rounding and show nothing about the formula.
  ASSERT_GT(shrinkage, 0.0);
  EXPECT_NEAR(lw.shrinkage, shrinkage, 1e-9 * shrinkage);
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      // S and the target are blended: off-diagonal entries shrink by 1 - shrinkage, and the
      // diagonal moves towards mu, which keeps the trace unchanged.
      const long double want = (1.0L - shrinkage) * s[a * p + b] + (a == b ? shrinkage * mu : 0.0L);
      EXPECT_NEAR(lw.covariance(a, b), static_cast<double>(want), 1e-10);
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
