// FastICA: independent components by whitening (the thin SVD of the centred
// rows, scaled to unit variance under n - 1) and symmetric fixed-point
// iterations with the log-cosh contrast g = tanh, from a seeded standard
// normal start drawn after the whitening; every iterate is decorrelated as
// (W Wᵀ)^(-1/2) W, near-zero directions dropped. transform is
// (X - mean) · componentsᵀ.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::decomposition {

struct FittedFastICA {
  Matrix components;  // c x p, W · K
  std::vector<double> mean;
  Matrix whitening;   // K, k x p
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
  Matrix unmixing;    // W, c x k
};

// (W Wᵀ)^(-1/2) W through the SVD of W Wᵀ, directions with |s| <= 1e-15
// dropped.
Result<Matrix, MlError> symmetric_decorrelation(const Matrix& w);

struct FastICA {
  std::optional<std::int64_t> n_components = std::nullopt;  // absent: every feature
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t max_iter = 200;
  double tol = 1e-4;

  static Result<FittedFastICA, MlError> fit(const FastICA& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedFastICA& fitted, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
