// RBFSampler (random Fourier features: cos(X·Wᵀ + b)·sqrt(2 / n_components)
// with seeded normal weights scaled by sqrt(2 gamma) and uniform phases) and
// Nystroem (seeded landmark rows and the normalisation U·diag(1/sqrt(s)) of
// their kernel matrix): the kernel approximations, both registered
// transformers.
//
// Checks in order: non-finite input, n_components (>= 1), gamma (NaN, then
// > 0 for RBFSampler; NaN when set for Nystroem, whose unset gamma is
// 1 / max(n_features, 1)). The weights and every output are sized through
// check_dense_size first. Nystroem's "gamma" is written only when set, and
// with_params sets it from a Float; nothing clears it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/decomposition/frame.hpp"

namespace quorvel::ml::decomposition {

// K[i][j] = exp((D[i][j] · -gamma) · D[i][j]) with D the Euclidean
// distances of the rows of a and b.
Result<Matrix, MlError> rbf_kernel(MatrixView a, MatrixView b, double gamma);

struct FittedRBFSampler {
  Matrix random_weights;  // n_components x n_features
  std::vector<double> random_offset;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
};

struct RBFSampler {
  using Fitted = FittedRBFSampler;
  static constexpr std::string_view name = "RBFSampler";
  std::optional<std::uint64_t> random_state = std::nullopt;
  double gamma = 1.0;
  std::int64_t n_components = 100;

  static Result<FittedRBFSampler, MlError> fit(const RBFSampler& config, MatrixView x);
  static Result<Fitting<FittedRBFSampler>, MlError> fit_transform(const RBFSampler& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedRBFSampler& fitted, MatrixView x);
  ParamMap get_params() const;
  RBFSampler with_params(const ParamMap& params) const;
  static Result<std::unique_ptr<DynTransformer>, MlError> registry_constructor(const ParamMap& params);
};

struct FittedNystroem {
  double gamma = 0.0;
  Matrix components;     // m x n_features landmark rows
  Matrix normalization;  // m x m
  std::size_t n_features = 0;
  std::size_t n_components = 0;
};

struct Nystroem {
  using Fitted = FittedNystroem;
  static constexpr std::string_view name = "Nystroem";
  std::optional<double> gamma = std::nullopt;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 100;

  static Result<FittedNystroem, MlError> fit(const Nystroem& config, MatrixView x);
  static Result<Fitting<FittedNystroem>, MlError> fit_transform(const Nystroem& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedNystroem& fitted, MatrixView x);
  ParamMap get_params() const;
  Nystroem with_params(const ParamMap& params) const;
  static Result<std::unique_ptr<DynTransformer>, MlError> registry_constructor(const ParamMap& params);
};

}  // namespace quorvel::ml::decomposition
