/*
 * Checks Gaussian mixture fitting for full, tied, diagonal and spherical covariances: the
 * refusals, the numbers of a small fit worked out by hand, the stopping rules and the scoring of
 * rows. A fit starts from seeded means, iterates, and keeps the best of n_init runs, so the tests
 * fix random_state wherever a result depends on it. Several tests recompute the densities and
 * responsibilities one row at a time and demand the same bits from the batch scoring, which ties
 * the two paths to the same order of arithmetic. Other tests build a model by hand to reach
 * singular and zero variances, or compare whole models across repeated fits and thread counts.
 */
#include "ml/probabilistic/mixture/gaussian_mixture.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ml/linalg/determinant.hpp"
#include "ml/linalg/solvers.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;
using testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Also streamed into failed assertions below, so that the reason for an unexpected refusal appears
// in the test output.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("(no error)") : r.error().to_string();
}

// The loops below run over this list, so a new covariance type is covered by them only once it is
// added here.
const CovarianceType kAllTypes[] = {CovarianceType::Full, CovarianceType::Tied, CovarianceType::Diag,
                                    CovarianceType::Spherical};

TEST(GaussianMixture, RefusesBadParametersAndInput) {
  struct Case {
    const char* what;
    GaussianMixtureParams params;
    Matrix x;
    std::string error;
  };
  const Matrix four = matrix_of({{0}, {1}, {2}, {3}});
  // Some cases also pin the order of the checks. The NaN cell comes with n_components 0 and must
  // report the NaN, so the data is examined first. An n_init of 0 passes the parameter checks,
  // unlike -1, and fails only because no run produced a model.
  std::vector<Case> cases = {
      {"no components", {.n_components = 0}, four, "invalid parameter `n_components`: must be >= 1"},
      {"more components than rows", {.n_components = 3}, matrix_of({{0}, {1}}),
       "invalid parameter `n_components`: must be <= n_samples (2), got 3"},
      {"no rows", {.n_components = 1}, Matrix(0, 2), "invalid parameter `n_components`: must be <= n_samples (0), got 1"},
      {"no runs", {.n_components = 2, .n_init = 0}, four, "invalid input: GMM fitting produced no results"},
      {"negative max_iter", {.n_components = 2, .max_iter = -1}, four,
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"negative n_init", {.n_components = 2, .n_init = -1}, four,
       "invalid parameter `n_init`: must be >= 0, got -1"},
      {"NaN tol", {.n_components = 2, .tol = kNaN}, four, "invalid parameter `tol`: must not be NaN"},
      {"NaN reg_covar", {.n_components = 2, .reg_covar = kNaN}, four,
       "invalid parameter `reg_covar`: must not be NaN"},
      {"NaN cell", {.n_components = 0}, matrix_of({{0}, {kNaN}}),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"infinite cell", {.n_components = 1}, matrix_of({{0}, {kInf}}),
       "invalid input: input contains Inf — scale or clip extreme values"},
  };
  // 10^6 components over 10^6 rows: the responsibilities alone pass the
  // dense limit, refused before anything is allocated.
  cases.push_back({"too many components", {.n_components = 1000000}, Matrix(1000000, 1),
                   "invalid input: 1000000 x 1000000 result is too large to allocate"});
  for (const Case& c : cases) {
    const auto fitted = fit_gaussian_mixture(c.params, c.x);
    EXPECT_EQ(error_of(fitted), c.error) << c.what;
  }
}

TEST(GaussianMixture, ParameterMap) {
  const GaussianMixtureParams defaults;
  const ParamMap params = defaults.get_params();
  // Only these three settings are exposed in the map; the covariance type, n_init and reg_covar
  // are not part of it.
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params.at("max_iter"), ParamValue::integer(100));
  EXPECT_EQ(params.at("n_components"), ParamValue::integer(3));
  EXPECT_EQ(params.at("tol"), ParamValue::real(0.001));
  // reg_covar is not among the settings read from a map, so its entry is ignored and the field
  // keeps its default of 1e-6.
  const GaussianMixtureParams changed = defaults.with_params(
      {{"max_iter", ParamValue::integer(7)}, {"tol", ParamValue::integer(1)}, {"reg_covar", ParamValue::real(1)}});
  EXPECT_EQ(changed.max_iter, 7);
  EXPECT_EQ(changed.tol, 0.001);  // an Int tol is not a tol
  EXPECT_EQ(changed.reg_covar, 1e-6);
}

TEST(GaussianMixture, DiagonalFitOfTwoClusters) {
  const Matrix x = matrix_of({{0}, {0.1}, {10}, {10.1}});
  // Ten runs, because a single start can settle on a much worse solution, as shown further down.
  // The run with the highest bound is kept.
  GaussianMixtureParams params{.n_components = 2, .covariance_type = CovarianceType::Diag, .n_init = 10};
  params.random_state = 0;
  const auto fitted = fit_gaussian_mixture(params, x);
  ASSERT_TRUE(fitted.ok()) << error_of(fitted);
  const Matrix& means = fitted->mixture.means;
  // Which cluster becomes component 0 depends on the start, so the means are compared in sorted
  // order.
  const double low = std::min(means(0, 0), means(1, 0));
  const double high = std::max(means(0, 0), means(1, 0));
  EXPECT_NEAR(low, 0.05, 1e-9);
  EXPECT_NEAR(high, 10.05, 1e-9);
  // Each cluster has deviations of 0.05, so its variance is 0.0025 with division by the
  // component's weight, not by one less, plus the reg_covar of 0.000001.
  EXPECT_NEAR(fitted->mixture.diag_covs(0, 0), 0.002501, 1e-9);
  EXPECT_NEAR(fitted->mixture.diag_covs(1, 0), 0.002501, 1e-9);
  EXPECT_EQ(fitted->n_iter, 4u);
  EXPECT_TRUE(fitted->converged);
  // The bound is the mean log-likelihood per row: ln 0.5, about -0.6931, plus the log density
  // within a cluster, which averages about 1.5768 at variance 0.002501.
  EXPECT_NEAR(fitted->lower_bound, 0.883647, 5e-7);
  // The result is stored only in the container of the chosen covariance type; the others stay
  // empty.
  EXPECT_TRUE(fitted->mixture.full_covs.empty());
  EXPECT_EQ(fitted->mixture.tied_cov.size(), 0u);

  // A run that starts with both means in one cluster ends far lower.
  GaussianMixtureParams one_cluster = params;
  one_cluster.n_init = 1;
  bool saw_one_cluster = false;
  // Which seed gives the bad start depends on the generator, so up to 20 are tried and the loop
  // stops at the first that does.
  for (std::uint64_t seed = 0; seed < 20 && !saw_one_cluster; ++seed) {
    one_cluster.random_state = seed;
    const auto single = fit_gaussian_mixture(one_cluster, x);
    ASSERT_TRUE(single.ok());
    // This is the bound of one Gaussian over all four points, with mean 5.05 and variance about
    // 25.0025: both components have become the same, so the split gains nothing.
    if (std::abs(single->lower_bound - -3.028426) < 5e-7) saw_one_cluster = true;
  }
  EXPECT_TRUE(saw_one_cluster);

  const auto labels = fitted->predict(matrix_of({{0.02}, {10.2}}));
  ASSERT_TRUE(labels.ok());
  EXPECT_NE((*labels)[0], (*labels)[1]);
  const auto score = fitted->score(x);
  ASSERT_TRUE(score.ok());
  // Scoring the training rows with the final parameters must reproduce the bound, so the bound
  // belongs to the returned model and not to an earlier iteration.
  EXPECT_DOUBLE_EQ(*score, fitted->lower_bound);
}

TEST(GaussianMixture, IterationStops) {
  const Matrix x = random_matrix(60, 2, 3);
  for (CovarianceType type : kAllTypes) {
    // With no iterations allowed, the model holds the starting parameters and the bound has never
    // been computed, so it stays at minus infinity.
    GaussianMixtureParams params{.n_components = 3, .covariance_type = type, .max_iter = 0};
    params.random_state = 1;
    const auto initial = fit_gaussian_mixture(params, x);
    ASSERT_TRUE(initial.ok());
    EXPECT_EQ(initial->n_iter, 0u);
    EXPECT_EQ(initial->lower_bound, -kInf);
    EXPECT_FALSE(initial->converged);

    params.max_iter = 7;
    // With tol 0 the bound has not settled within the 7 passes, so all of them run and the fit
    // reports that it did not converge.
    params.tol = 0;
    const auto exact = fit_gaussian_mixture(params, x);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->n_iter, 7u);
    EXPECT_FALSE(exact->converged);

    params.max_iter = 500;
    params.tol = 1e-3;
    const auto converged = fit_gaussian_mixture(params, x);
    ASSERT_TRUE(converged.ok());
    EXPECT_TRUE(converged->converged);
    // The first bound is compared with minus infinity, an infinite change, so convergence cannot
    // be declared before the second pass.
    EXPECT_GE(converged->n_iter, 2u);
    EXPECT_TRUE(std::isfinite(converged->lower_bound));
    if (type == CovarianceType::Spherical) {
      // A spherical component has one variance, repeated in every column of diag_covs, so that it
      // can be scored like a diagonal one.
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(converged->mixture.diag_covs(k, 0), converged->mixture.diag_covs(k, 1));
    }
  }
}

// The per-component constants computed once per pass give exactly what the
// density computed row by row from pinv and slogdet gives.
TEST(GaussianMixture, HoistedFullDensityMatchesRowByRow) {
  const Matrix x = random_matrix(40, 3, 11);
  // The covariance type is left at its default, Full, which is why full_covs is read below.
  GaussianMixtureParams params{.n_components = 2, .max_iter = 5};
  params.random_state = 2;
  const auto fitted = fit_gaussian_mixture(params, x);
  ASSERT_TRUE(fitted.ok());
  const MixtureParameters& m = fitted->mixture;
  const auto resp = fitted->predict_proba(x);
  ASSERT_TRUE(resp.ok());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double lp[2];
    for (std::size_t k = 0; k < 2; ++k) {
      const auto p_inv = linalg::pinv(m.full_covs[k]);
      ASSERT_TRUE(p_inv.ok());
      const auto [sign, log_abs] = linalg::slogdet(m.full_covs[k]);
      double d[3];
      for (std::size_t j = 0; j < 3; ++j) d[j] = x(i, j) - m.means(k, j);
      double q = 0;
      // The quadratic form is summed one matrix row at a time and then multiplied by d[a]. The
      // comparison is exact, so another order of summation could change the last bits and fail it.
      for (std::size_t a = 0; a < 3; ++a) {
        double row = 0;
        for (std::size_t b = 0; b < 3; ++b) row += (*p_inv)(a, b) * d[b];
        q += d[a] * row;
      }
      // The log-determinant counts only when the sign is 1; for a singular matrix it is left out,
      // so that it does not bring in an infinity.
      const double density = -0.5 * (q + (3 * 1.8378770664093453 + (sign == 1.0 ? log_abs : 0.0)));
      EXPECT_EQ(log_gaussian_density(m, x, i, k), density);
      lp[k] = density + std::log(m.weights[k]);
    }
    const double top = std::max(lp[0], lp[1]);
    // Subtracting the larger value first keeps the sum from underflowing. For -800 and -801 both
    // plain exponentials would be 0 and the logarithm infinite; after the shift the sum is 1 +
    // exp(-1).
    const double t = top + std::log(std::exp(lp[0] - top) + std::exp(lp[1] - top));
    EXPECT_EQ((*resp)(i, 0), std::exp(lp[0] - t));
    EXPECT_EQ((*resp)(i, 1), std::exp(lp[1] - t));
  }
}

// The diagonal kinds score all rows at once on the pool, bit for bit what
// the row-by-row density gives.
TEST(GaussianMixture, DiagonalDensitiesOfAllRowsMatchRowByRow) {
  // Enough rows to be split into several blocks.
  const Matrix x = random_matrix(3000, 3, 13);
  for (CovarianceType type : {CovarianceType::Diag, CovarianceType::Spherical}) {
    GaussianMixtureParams params{.n_components = 2, .covariance_type = type, .max_iter = 5};
    params.random_state = 3;
    const auto fitted = fit_gaussian_mixture(params, x);
    ASSERT_TRUE(fitted.ok());
    const MixtureParameters& m = fitted->mixture;
    const auto resp = fitted->predict_proba(x);
    ASSERT_TRUE(resp.ok());
    // Every seventh row is enough to reach into all parts of the matrix without checking each one.
    for (std::size_t i = 0; i < x.rows(); i += 7) {
      const double lp0 = log_gaussian_density(m, x, i, 0) + std::log(m.weights[0]);
      const double lp1 = log_gaussian_density(m, x, i, 1) + std::log(m.weights[1]);
      const double top = std::max(lp0, lp1);
      const double t = top + std::log(std::exp(lp0 - top) + std::exp(lp1 - top));
      EXPECT_EQ((*resp)(i, 0), std::exp(lp0 - t)) << i;
      EXPECT_EQ((*resp)(i, 1), std::exp(lp1 - t)) << i;
    }
  }
}

TEST(GaussianMixture, ScoringOfGivenModels) {
  // A singular Full covariance adds no log-determinant term and scores with
  // the pseudo-inverse.
  FittedGaussianMixture model;
  // Filled in by hand, because the regularisation of a fit would keep the covariance from being
  // exactly singular. The sizes must agree with the matrices, since predict and score check the
  // columns against n_features.
  model.n_features = 2;
  model.n_components = 2;
  model.mixture.covariance_type = CovarianceType::Full;
  model.mixture.weights = {0.5, 0.5};
  model.mixture.means = matrix_of({{0, 0}, {0, 0}});
  model.mixture.full_covs = {matrix_of({{1, 1}, {1, 1}}), matrix_of({{1, 1}, {1, 1}})};
  const Matrix x = matrix_of({{1, 1}, {2, -1}});
  // The pseudo-inverse of the all-ones matrix is a quarter of it, so for the row (1, 1) the
  // quadratic form is 4 / 4 = 1. No log-determinant is added.
  EXPECT_DOUBLE_EQ(log_gaussian_density(model.mixture, x, 0, 0), -0.5 * (1.0 + 2 * 1.8378770664093453));
  // Equal components: equal responsibilities, so the label is the higher index.
  const auto labels = model.predict(x);
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(*labels, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(error_of(model.predict(matrix_of({{1, 2, 3}}))), "dimension mismatch: expected 2 features, got 3 features");
  EXPECT_EQ(error_of(model.score(matrix_of({{1}}))), "dimension mismatch: expected 2 features, got 1 features");
  // No rows still gives a matrix with one column per component, so callers can rely on its width.
  const auto none = model.predict_proba(Matrix(0, 2));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->rows(), 0u);
  EXPECT_EQ(none->cols(), 2u);

  // A zero Diag variance is floored at 1e-300; Spherical with the same
  // variances scores the same.
  MixtureParameters diag;
  diag.covariance_type = CovarianceType::Diag;
  diag.weights = {1.0};
  diag.means = matrix_of({{0, 0}});
  diag.diag_covs = matrix_of({{2, 2}});
  MixtureParameters spherical = diag;
  spherical.covariance_type = CovarianceType::Spherical;
  EXPECT_EQ(log_gaussian_density(diag, x, 1, 0), log_gaussian_density(spherical, x, 1, 0));
  // The row lies on the mean, so the quadratic form is 0 and only the logarithms remain:
  // ln(1e-300) for the floored variance and 0 for the variance of 1. Without the floor, the
  // logarithm of 0 would make the density infinite.
  diag.diag_covs = matrix_of({{0, 1}});
  const Matrix on_mean = matrix_of({{0, 0}});
  EXPECT_DOUBLE_EQ(log_gaussian_density(diag, on_mean, 0, 0), -0.5 * (2 * 1.8378770664093453 + std::log(1e-300)));

  // One component labels every row 0.
  const Matrix y = random_matrix(10, 2, 5);
  GaussianMixtureParams one{.n_components = 1};
  one.random_state = 0;
  const auto single = fit_gaussian_mixture(one, y);
  ASSERT_TRUE(single.ok());
  const auto zero = single->predict(y);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, std::vector<double>(10, 0.0));
  const auto samples = single->score_samples(y);
  ASSERT_TRUE(samples.ok());
  // The score of a matrix is the mean of its per-row scores, not their sum.
  double total = 0;
  for (double v : *samples) total += v;
  EXPECT_DOUBLE_EQ(total / 10, *single->score(y));
}

// Degenerate data of every form: finite models or typed errors, and equal
// seeds give equal models.
TEST(GaussianMixture, DegenerateDataIsReproducible) {
  // Rows 6 to 11 repeat rows 0 to 5 and column 2 is constant, so there are at most six distinct
  // points and one direction without variance.
  Matrix dup = random_matrix(12, 3, 9);
  for (std::size_t i = 6; i < 12; ++i) {
    for (std::size_t j = 0; j < 3; ++j) dup(i, j) = dup(i - 6, j);
  }
  for (std::size_t i = 0; i < 12; ++i) dup(i, 2) = 4.0;  // a constant column
  const Matrix no_columns(5, 0);
  for (CovarianceType type : kAllTypes) {
    // One component, a few, and as many as there are rows. With 12 components for six distinct
    // points, several must share a point or stay nearly empty.
    for (std::size_t k : {std::size_t{1}, std::size_t{3}, std::size_t{12}}) {
      GaussianMixtureParams params{.n_components = static_cast<std::int64_t>(k), .covariance_type = type, .n_init = 2};
      params.random_state = 42;
      const auto a = fit_gaussian_mixture(params, dup);
      const auto b = fit_gaussian_mixture(params, dup);
      ASSERT_TRUE(a.ok()) << error_of(a);
      ASSERT_TRUE(b.ok());
      EXPECT_EQ(a->mixture.means, b->mixture.means);
      EXPECT_EQ(a->mixture.full_covs, b->mixture.full_covs);
      EXPECT_EQ(a->mixture.diag_covs, b->mixture.diag_covs);
      EXPECT_EQ(a->mixture.tied_cov, b->mixture.tied_cov);
      EXPECT_EQ(a->mixture.weights, b->mixture.weights);
      EXPECT_EQ(a->n_iter, b->n_iter);
      // The message names the covariance type and the number of components, since the loops reach
      // this line many times.
      EXPECT_TRUE(std::isfinite(a->lower_bound)) << static_cast<int>(type) << " k " << k;
      for (double v : a->mixture.means.values()) EXPECT_TRUE(std::isfinite(v));
    }
    GaussianMixtureParams params{.n_components = 2, .covariance_type = type};
    params.random_state = 1;
    // Five rows without columns hold nothing to tell components apart, yet the fit succeeds and
    // prediction still gives one label per row.
    const auto empty = fit_gaussian_mixture(params, no_columns);
    ASSERT_TRUE(empty.ok()) << error_of(empty);
    EXPECT_EQ(empty->n_features, 0u);
    const auto labels = empty->predict(no_columns);
    ASSERT_TRUE(labels.ok());
    EXPECT_EQ(labels->size(), 5u);
  }
}

// Past several blocks of rows, so the row passes and the forms split over
// the pool: one thread and all of them give the same model bit for bit.
TEST(GaussianMixture, SameModelOnAnyThreadCount) {
  Matrix x = random_matrix(6000, 4, 12);
  // Row i gets 0, 3 or 6 added to column i % 4, which gives the components some structure to find.
  for (std::size_t i = 0; i < x.rows(); ++i) x(i, i % 4) += 3.0 * static_cast<double>(i % 3);
  for (CovarianceType type : kAllTypes) {
    SCOPED_TRACE(static_cast<int>(type));
    GaussianMixtureParams params{.n_components = 3, .covariance_type = type, .max_iter = 20, .n_init = 2};
    params.random_state = 5;
    // Both results outlive the block below, whose one-thread limit ends with it. The second fit
    // then runs with the default number of threads.
    std::optional<FittedGaussianMixture> one;
    std::optional<std::vector<double>> one_scores;
    {
      const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
      one = fit_gaussian_mixture(params, x).value();
      one_scores = one->score_samples(x).value();
    }
    const auto all = fit_gaussian_mixture(params, x);
    ASSERT_TRUE(all.ok()) << error_of(all);
    EXPECT_EQ(all->mixture.means, one->mixture.means);
    EXPECT_EQ(all->mixture.full_covs, one->mixture.full_covs);
    EXPECT_EQ(all->mixture.tied_cov, one->mixture.tied_cov);
    EXPECT_EQ(all->mixture.diag_covs, one->mixture.diag_covs);
    EXPECT_EQ(all->mixture.weights, one->mixture.weights);
    EXPECT_EQ(all->lower_bound, one->lower_bound);
    EXPECT_EQ(all->n_iter, one->n_iter);
    // The scores are compared too, since scoring splits its rows over the pool separately from the
    // fit.
    EXPECT_EQ(all->score_samples(x).value(), *one_scores);
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
