// NMF: X (non-negative) ~ W·H by the multiplicative updates of Lee and
// Seung, from seeded uniform factors scaled by sqrt(mean(X) / k); stops when
// the relative change of ‖X - W·H‖ falls below tol or after max_iter
// iterations (max_iter 0 reports error +inf). transform runs 100 W updates
// against the fixed components from a constant start. Factors that overflow
// (entries near the top of the double range) are a Numerical error.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::decomposition {

struct FittedNMF {
  Matrix components;  // H, k x n_features
  double reconstruction_err = 0.0;
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  Matrix w;  // n_samples x k
};

struct NMF {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  std::int64_t max_iter = 200;
  double tol = 1e-4;

  static Result<FittedNMF, MlError> fit(const NMF& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedNMF& fitted, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
