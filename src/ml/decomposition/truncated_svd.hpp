// TruncatedSVD: the randomized SVD of the raw (uncentred) rows, with the
// sign rule of linalg::svd_flip (each column of U has its largest-magnitude
// entry positive); the right singular vectors are the components.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/decomposition/frame.hpp"

namespace quorvel::ml::decomposition {

struct FittedTruncatedSVD {
  Matrix components;  // n_components x n_features
  std::vector<double> explained_variance;
  std::vector<double> explained_variance_ratio;
  std::vector<double> singular_values;
  std::size_t n_features = 0;
};

struct TruncatedSVD {
  using Fitted = FittedTruncatedSVD;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  std::int64_t n_iter = 5;
  std::int64_t n_oversamples = 10;

  static Result<FittedTruncatedSVD, MlError> fit(const TruncatedSVD& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedTruncatedSVD& fitted, MatrixView x);
  static Result<Fitting<FittedTruncatedSVD>, MlError> fit_transform(const TruncatedSVD& config, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
