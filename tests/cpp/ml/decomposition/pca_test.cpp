/*
 * Checks PCA and TruncatedSVD: their refusals, the choice of solver, and the mathematical
 * properties a fit must have. PCA centres the data and offers a full and a randomized solver, so
 * the two are compared on the same matrix, while TruncatedSVD works on the data as given. Most
 * tests fit a seeded matrix and then check the fitted fields, or the output of transform, against
 * values worked out separately. Degenerate inputs such as equal rows, zeros or a single row pin
 * the places where a variance or a divisor would be 0.
 */
#include "ml/decomposition/pca.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "decomposition_support.hpp"
#include "ml/decomposition/truncated_svd.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::matrix_of;
using testing::expect_equal_up_to_sign;
using testing::graded;

// Names the solver explicitly, so that these tests do not depend on what Auto would choose. It
// matters for k = 0, which the full solver accepts and the randomized one refuses.
PCA full(std::int64_t k) { return PCA{.n_components = k, .svd_solver = SvdSolver::Full}; }

TEST(Pca, RefusalsInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Matrix x;
    PCA config;
    std::string message;
  };
  // The first case has two faults, a NaN and too few rows, and pins that the values are checked
  // first. The last shows that the lower limit depends on the solver: 0 is refused only for the
  // randomized one, as the k = 0 fit after the loop confirms.
  const Case cases[] = {
      {"NaN before the row count", matrix_of({{nan, 1}}), full(1),
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"one row", matrix_of({{1, 2, 3}}), full(1), "invalid input: PCA requires at least 2 samples"},
      {"k above p", matrix_of({{1, 2, 3}, {4, 5, 7}}), full(4),
       "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {"negative k", matrix_of({{1, 2, 3}, {4, 5, 7}}), full(-1),
       "invalid parameter `n_components`: must be >= 0, got -1"},
      {"negative n_iter", matrix_of({{1, 2, 3}, {4, 5, 7}}), PCA{.n_iter = -1},
       "invalid parameter `n_iter`: must be >= 0, got -1"},
      {"negative n_oversamples", matrix_of({{1, 2, 3}, {4, 5, 7}}), PCA{.n_oversamples = -1},
       "invalid parameter `n_oversamples`: must be >= 0, got -1"},
      {"randomized k 0", graded(10, 3, 1),
       PCA{.random_state = 1, .n_components = 0, .svd_solver = SvdSolver::Randomized},
       "invalid parameter `n_components`: must be >= 1"},
  };
  for (const Case& c : cases) {
    auto fitted = PCA::fit(c.config, c.x);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
  }
  // The component count may equal the number of features.
  EXPECT_TRUE(PCA::fit(full(2), matrix_of({{1, 2}, {3, 5}})).ok());
  auto none = PCA::fit(full(0), graded(5, 3, 2));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->components.rows(), 0u);
  EXPECT_TRUE(none->explained_variance.empty());
}

TEST(Pca, AutoPicksTheSolverByShapeAndCount) {
  // For 100 x 60 the switch lies at 30 components, half of the smaller side: 10 and 29 take the
  // randomized solver, 30 the full one.
  EXPECT_EQ(PCA::resolve_solver(SvdSolver::Auto, 100, 60, 10), SvdSolver::Randomized);
  EXPECT_EQ(PCA::resolve_solver(SvdSolver::Auto, 100, 60, 29), SvdSolver::Randomized);
  EXPECT_EQ(PCA::resolve_solver(SvdSolver::Auto, 100, 60, 30), SvdSolver::Full);
  // Size matters too: with 50 rows the full solver is kept even for 1000 columns and 2 components,
  // and 51 rows are enough to switch.
  EXPECT_EQ(PCA::resolve_solver(SvdSolver::Auto, 50, 1000, 2), SvdSolver::Full);
  EXPECT_EQ(PCA::resolve_solver(SvdSolver::Auto, 51, 1000, 2), SvdSolver::Randomized);
  // An explicit choice stands, even for a large matrix with few components.
  EXPECT_EQ(PCA::resolve_solver(SvdSolver::Full, 1000, 1000, 2), SvdSolver::Full);
}

TEST(Pca, EqualRowsGiveZeroRatios) {
  const Matrix x = matrix_of({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
  for (SvdSolver solver : {SvdSolver::Full, SvdSolver::Randomized}) {
    auto fitted = PCA::fit(PCA{.random_state = 3, .n_components = 2, .svd_solver = solver}, x);
    ASSERT_TRUE(fitted.ok());
    for (double v : fitted->explained_variance) EXPECT_EQ(v, 0.0);
    // The total variance is 0, so a plain ratio would be 0 / 0 and give NaN. Both solvers must
    // report exactly 0.
    for (double r : fitted->explained_variance_ratio) EXPECT_EQ(r, 0.0);
  }
}

TEST(Pca, FullSolverRatiosSumToOneAndProjectionVariancesMatch) {
  const Matrix x = graded(40, 5, 7);
  auto fitted = PCA::fit(full(5), x);
  ASSERT_TRUE(fitted.ok());
  // The ratios add up to 1 only because all 5 components are kept. With fewer, the sum would fall
  // short by the variance left out.
  const double sum = std::accumulate(fitted->explained_variance_ratio.begin(),
                                     fitted->explained_variance_ratio.end(), 0.0);
  EXPECT_NEAR(sum, 1.0, 1e-12);
  const Matrix z = PCA::transform(*fitted, x).value();
  for (std::size_t j = 0; j < z.cols(); ++j) {
    double mean = 0, var = 0;
    for (std::size_t i = 0; i < z.rows(); ++i) mean += z(i, j);
    // The 40 here and the 39 below are the row count of x and that count less one. They have to
    // change together with the size passed to graded.
    mean /= 40;
    for (std::size_t i = 0; i < z.rows(); ++i) var += (z(i, j) - mean) * (z(i, j) - mean);
    // The explained variance uses the sample divisor n - 1, so dividing by 40 here would miss by a
    // factor of 39 / 40, far beyond the tolerance.
    EXPECT_NEAR(var / 39, fitted->explained_variance[j], 1e-12) << j;
  }
  // Components are stored as rows, so they are transposed for a check that looks at columns.
  ml::testing::expect_orthonormal_columns(fitted->components.view().transposed(), 1e-12);
}

TEST(Pca, FullSolverWithFewerRowsThanComponentsServesWhatExists) {
  // 3 x 5 with k 4: the centred rows have at most 3 singular values.
  const Matrix x = graded(3, 5, 11);
  auto fitted = PCA::fit(full(4), x);
  ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
  EXPECT_EQ(fitted->components.rows(), 3u);
  EXPECT_EQ(fitted->components.cols(), 5u);
  EXPECT_EQ(fitted->explained_variance.size(), 3u);
  EXPECT_EQ(PCA::transform(*fitted, x).value().cols(), 3u);
}

TEST(Pca, RandomizedAgreesWithFullOnAClearSpectrum) {
  const Matrix x = graded(200, 8, 5);
  auto exact = PCA::fit(full(3), x).value();
  // Four power iterations sharpen the random projection, and the fixed seed makes the remaining
  // error the same in every run.
  auto fast = PCA::fit(PCA{.random_state = 9, .n_components = 3, .n_iter = 4, .svd_solver = SvdSolver::Randomized},
                       x)
                  .value();
  expect_equal_up_to_sign(fast.components, exact.components, 1e-6);
  for (std::size_t k = 0; k < 3; ++k) {
    // The ratios get a much tighter bound than the vectors, because the error in an eigenvalue
    // grows with the square of the error in its eigenvector.
    EXPECT_NEAR(fast.explained_variance_ratio[k], exact.explained_variance_ratio[k], 1e-9);
  }
}

TEST(TruncatedSvd, RefusalsInTheirOrder) {
  const Matrix x = graded(3, 4, 1);
  struct Case {
    std::int64_t k;
    std::string message;
  };
  const Case cases[] = {
      {0, "invalid parameter `n_components`: must be >= 1"},
      {-1, "invalid parameter `n_components`: must be >= 1, got -1"},
      {5, "invalid parameter `n_components`: must be <= min(n_samples, n_features) = 3, got 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncatedSVD::fit(TruncatedSVD{.n_components = c.k}, x).error().to_string(), c.message) << c.k;
  }
  EXPECT_EQ(TruncatedSVD::fit(TruncatedSVD{.n_iter = -1}, x).error().to_string(),
            "invalid parameter `n_iter`: must be >= 0, got -1");
  EXPECT_EQ(TruncatedSVD::fit(TruncatedSVD{.n_oversamples = -1}, x).error().to_string(),
            "invalid parameter `n_oversamples`: must be >= 0, got -1");
  // For the 3 x 4 input 3 is the largest count allowed, so the randomized method must also work at
  // its limit.
  EXPECT_TRUE(TruncatedSVD::fit(TruncatedSVD{.random_state = 1, .n_components = 3}, x).ok());
  // One row: the divisor is 1, not 0.
  auto one = TruncatedSVD::fit(TruncatedSVD{.random_state = 1, .n_components = 1}, matrix_of({{3, 4}}));
  ASSERT_TRUE(one.ok());
  // Without centring, the only singular value of {3, 4} is its length, 5, so the variance is 5^2 /
  // 1 = 25. PCA, which centres, refuses a single row.
  EXPECT_NEAR(one->explained_variance[0], 25.0, 1e-12);
  EXPECT_NEAR(one->explained_variance_ratio[0], 1.0, 1e-12);
}

TEST(TruncatedSvd, ZeroMatrixGivesZeroRatios) {
  // Nothing is left to divide by in a zero matrix, and the ratios must again be 0 and not NaN.
  auto fitted = TruncatedSVD::fit(TruncatedSVD{.random_state = 2, .n_components = 2}, Matrix(4, 3));
  ASSERT_TRUE(fitted.ok());
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(fitted->explained_variance[k], 0.0);
    EXPECT_EQ(fitted->explained_variance_ratio[k], 0.0);
  }
}

TEST(TruncatedSvd, SignRuleAndSeedFixTheComponents) {
  const Matrix x = graded(30, 6, 4);
  const TruncatedSVD config{.random_state = 17, .n_components = 3};
  auto fitted = TruncatedSVD::fit(config, x).value();
  const Matrix z = TruncatedSVD::transform(fitted, x).value();
  for (std::size_t j = 0; j < z.cols(); ++j) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < z.rows(); ++i) {
      // The >= keeps the last row among equally large entries. The sign rule makes the entry of
      // largest magnitude in each column of the projection positive, which settles the sign that
      // the decomposition itself leaves open.
      if (std::fabs(z(i, j)) >= std::fabs(z(best, j))) best = i;
    }
    EXPECT_GT(z(best, j), 0.0) << j;
  }
  // Exact equality is possible only because both the random projection and the signs are fixed.
  EXPECT_EQ(TruncatedSVD::fit(config, x).value().components, fitted.components);
  // Uncentred with a common offset: the first component carries nearly all.
  Matrix shifted = x;
  for (double& v : shifted.values()) v += 100.0;
  EXPECT_GT(TruncatedSVD::fit(config, shifted).value().explained_variance_ratio[0], 0.99);
  EXPECT_EQ(TruncatedSVD::transform(fitted, matrix_of({{1, 2}})).error().to_string(),
            "dimension mismatch: expected 6 features, got 2 features");
}

}  // namespace
}  // namespace quorvel::ml::decomposition
