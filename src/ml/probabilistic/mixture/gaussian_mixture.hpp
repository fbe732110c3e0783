// The Gaussian mixture: a fitted model of K components in one of four
// covariance forms, its scoring routines, and the fit by expectation-
// maximisation.
//
//   Full       one p x p matrix per component (full_covs)
//   Tied       one p x p matrix shared by every component (tied_cov)
//   Diag       one variance per component and feature (diag_covs, K x p)
//   Spherical  one variance per component, repeated over the p features
//
// Log density of a row x under component k, c = p ln(2 pi):
//   Diag, Spherical  v_j = max(var_kj, 1e-300); -0.5 (sum d_j^2 / v_j + (c + sum ln v_j))
//   Full, Tied       -0.5 (d' P d + (c + L)), P = pinv(S) (identity if pinv fails),
//                    L = ln|det S| when slogdet's sign is 1, else 0 (a singular
//                    covariance adds no log-determinant term)
// P and L depend only on the component, so every pass over X computes them
// once per component; the per-row work is the quadratic form alone. Weights
// enter as ln(max(w, 1e-300)), so an empty component scores about -690.8.
//
// Responsibilities: exp(lp - logsumexp(lp)) per row (the max ignores NaN).
// The mean log-likelihood folds each row's components in order with
// acc = v + ln(exp(acc - v) + 1) when v > acc, else acc + log1p(exp(v - acc)).
// predict gives the arg-max component as a float; among equal maxima the
// highest index wins. Scoring X with another column count than the fit:
// DimensionMismatch("{p} features", "{got} features"); X is not checked for
// NaN there.
//
// Fit, in order: check_finite(X); n_components >= 1 and <= n ("must be <=
// n_samples ({n}), got {K}"); max_iter >= 0 and n_init >= 0 (check_count);
// tol and reg_covar not NaN; the n x K responsibilities, K x p means and the
// K x p x p (or p x p) covariances within check_dense_size; then the
// generator (make_rng), and n_init 0 gives InvalidInput "GMM fitting
// produced no results". Each run takes its initial means from a fresh
// shuffle of all rows, equal weights and the per-feature population
// variances (+ reg_covar), then iterates E and M steps until the mean
// log-likelihood moves by strictly less than tol (a converged run has n_iter
// >= 2, since the first step's change is infinite) or max_iter steps ran.
// max_iter 0 returns the initial state with lower_bound -inf. A component
// holding at most 1e-15 of the mass keeps its mean and covariance (Tied is
// recomputed from all components and divided by n regardless). The run with
// the strictly greatest lower bound wins; ties keep the earlier one.
//
// The row-wise passes and the forms split rows over the shared pool in
// fixed blocks, and every sum keeps a fixed order, so equal inputs and
// random_state give identical models on any thread count. Fitted records
// are immutable and safe to score from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

enum class CovarianceType : std::uint8_t { Full = 0, Tied = 1, Diag = 2, Spherical = 3 };

// The parameters a mixture is scored with: the fitted fields, or a fit's
// working copies. Exactly the field of `covariance_type` is filled.
struct MixtureParameters {
  CovarianceType covariance_type = CovarianceType::Full;
  std::vector<double> weights;  // K
  Matrix means;                 // K x p
  std::vector<Matrix> full_covs;
  Matrix tied_cov;   // p x p
  Matrix diag_covs;  // K x p

  std::size_t n_components() const noexcept { return weights.size(); }
  std::size_t n_features() const noexcept { return means.cols(); }
};

// n x K responsibilities; never fails (x has the mixture's column count).
Matrix estimate_responsibilities(const MixtureParameters& mixture, MatrixView x);
// The mean over the rows of each row's log-likelihood.
double mean_log_likelihood(const MixtureParameters& mixture, MatrixView x);
// ln of the density of row i of x under component k alone (no weight).
double log_gaussian_density(const MixtureParameters& mixture, MatrixView x, std::size_t i, std::size_t k);

struct FittedGaussianMixture {
  MixtureParameters mixture;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  double lower_bound = 0.0;
  std::size_t n_iter = 0;
  bool converged = false;
  CovarianceType covariance_type = CovarianceType::Full;

  Result<Matrix, MlError> predict_proba(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  // The mean log-likelihood of x's rows.
  Result<double, MlError> score(MatrixView x) const;
  // Each row's log-likelihood under the mixture.
  Result<std::vector<double>, MlError> score_samples(MatrixView x) const;
};

struct GaussianMixtureParams {
  std::int64_t n_components = 3;
  CovarianceType covariance_type = CovarianceType::Full;
  double tol = 0.001;
  double reg_covar = 1e-6;
  std::int64_t max_iter = 100;
  std::int64_t n_init = 1;
  std::optional<std::uint64_t> random_state;

  // {max_iter, n_components, tol}; the other fields are not reported.
  ParamMap get_params() const;
  // Reads the same three keys (an entry of another kind is ignored).
  GaussianMixtureParams with_params(const ParamMap& map) const;

  friend bool operator==(const GaussianMixtureParams&, const GaussianMixtureParams&) = default;
};

Result<FittedGaussianMixture, MlError> fit_gaussian_mixture(const GaussianMixtureParams& params, MatrixView x);

}  // namespace quorvel::ml::probabilistic
