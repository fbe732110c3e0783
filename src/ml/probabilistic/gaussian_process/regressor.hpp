// Exact Gaussian-process regression with one output: the targets are
// centred, the kernel's hyper-parameters optionally tuned by maximising the
// log marginal likelihood (a cyclic golden-section coordinate search from
// theta_0 and from n_restarts_optimizer seeded starts in [-4, 4)), the
// regularised training covariance K + alpha I factored by Cholesky, and the
// dual coefficients kept; predict gives the posterior mean K(X*, X) dual +
// y_mean. No target scaling, no predictive variance.
//
// Fit checks, in order: check_finite(X), check_consistent_length,
// check_target(y) (a NaN target would fit a NaN model), alpha (NaN: "must not
// be NaN"; < 0: "must be >= 0"), n_restarts_optimizer (a count >= 0, so -1
// never runs endless restarts), then the n x n covariance within
// check_dense_size. Tuning never fails: a likelihood whose Cholesky fails
// counts as -inf. The final Cholesky's error ends the fit.
//
// cholesky (linalg::cholesky, LAPACK's blocked factorisation) refuses a
// pivot that is not strictly positive, NaN included, with LinearAlgebra
// "Cholesky decomposition failed — matrix is not positive definite" (a NaN
// pivot would otherwise factor into a NaN model).
//
// Everything runs on the calling thread; fitted records are immutable, and
// with random_state set equal inputs give equal models.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/probabilistic/gaussian_process/kernels.hpp"

namespace quorvel::ml::probabilistic {

struct GaussianProcessParams {
  GpKernel kernel = GpKernel::rbf(1.0);
  double alpha = 1e-10;
  std::int64_t n_restarts_optimizer = 5;
  bool optimize_hyperparameters = true;
  std::optional<std::uint64_t> random_state;

  // {alpha, n_restarts_optimizer, optimize_hyperparameters}.
  ParamMap get_params() const;
  // The same keys, each only with its own kind; kernel and random_state
  // stay. Never fails.
  GaussianProcessParams with_params(const ParamMap& map) const;
};

struct FittedGaussianProcessRegressor {
  GpKernel kernel = GpKernel::rbf(1.0);
  Matrix x_train;
  std::vector<double> dual_coef;
  double y_mean = 0.0;
  std::size_t n_features = 0;

  // The posterior means; DimensionMismatch "{p} features" on another width.
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

// Lower-triangular L with A = L L'.
Result<Matrix, MlError> cholesky(const Matrix& a);
// -0.5 yc'a - sum ln L_ii - n/2 ln 2 pi for the kernel's K(X, X) + alpha I.
Result<double, MlError> log_marginal_likelihood(double alpha, const GpKernel& kernel, MatrixView x,
                                                std::span<const double> yc);
// The coordinate search from start; never fails.
std::vector<double> optimize_theta(double alpha, const GpKernel& kernel, MatrixView x, std::span<const double> yc,
                                   std::vector<double> start);

Result<FittedGaussianProcessRegressor, MlError> fit_gaussian_process(const GaussianProcessParams& params,
                                                                     MatrixView x, VectorView y);

struct GaussianProcessFamily {
  using Params = GaussianProcessParams;
  using Fitted = FittedGaussianProcessRegressor;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_gaussian_process(p, x, y);
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Regressor; }
};

}  // namespace quorvel::ml::probabilistic
