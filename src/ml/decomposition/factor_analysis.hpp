// FactorAnalysis: x = W·z + e with z ~ N(0, I) and per-feature noise
// variances Psi, fitted by EM from loadings of the centred rows' SVD, until
// the exact Gaussian log-likelihood (through the k x k matrix
// M = I + Wᵀ Psi⁻¹ W) changes by less than tol; noise variances never go
// below 1e-12. transform gives the posterior mean of the latent factors.
// Nothing is random. The p x p covariance the model stands for is sized
// through check_dense_size first; loadings or variances that overflow
// (entries near the top of the double range) are a Numerical error.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::decomposition {

// Lower-triangular L with L·Lᵀ = a (only a's lower triangle read), or
// nothing when a pivot is <= 0 (a NaN pivot passes).
std::optional<Matrix> cholesky_lower(const Matrix& a);
// The inverse of a symmetric positive-definite matrix through its Cholesky
// factor; Numerical "matrix is not positive definite — cannot invert".
Result<Matrix, MlError> invert_spd(const Matrix& a);

struct FittedFactorAnalysis {
  Matrix components;  // W, n_features x n_components (features are rows)
  std::vector<double> noise_variance;
  std::vector<double> mean;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  std::uint64_t n_iter = 0;
  double log_likelihood = 0.0;  // of the last iteration (-inf when none ran)
};

struct FactorAnalysis {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 1000;
  double tol = 1e-2;

  static Result<FittedFactorAnalysis, MlError> fit(const FactorAnalysis& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedFactorAnalysis& fitted, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
