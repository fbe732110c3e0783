// RBFSampler (random Fourier features) and Nystroem (landmark rows): the
// kernel approximations, both registered transformers. Their records,
// parameter maps and registry constructors are in place; their fits answer
// Unsupported until the algorithms land.
//
// Nystroem's "gamma" is written only when set, and with_params sets it from
// a Float; nothing clears it.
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

  static Result<Fitting<FittedNystroem>, MlError> fit_transform(const Nystroem& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedNystroem& fitted, MatrixView x);
  ParamMap get_params() const;
  Nystroem with_params(const ParamMap& params) const;
  static Result<std::unique_ptr<DynTransformer>, MlError> registry_constructor(const ParamMap& params);
};

}  // namespace quorvel::ml::decomposition
