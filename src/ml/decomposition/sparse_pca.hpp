// SparsePCA and DictionaryLearning: a dictionary of unit-norm atoms learnt
// with sparse codes. Both are registered transformers ("SparsePCA",
// "DictionaryLearning"); their records, parameter maps and registry
// constructors are in place, and their fits answer Unsupported until the
// algorithm lands.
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

struct FittedSparsePCA {
  Matrix components;  // k x n_features
  std::vector<double> mean;
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
};

struct FittedDictionaryLearning {
  Matrix components;
  std::vector<double> mean;
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  double alpha = 1.0;
};

struct SparsePCA {
  using Fitted = FittedSparsePCA;
  static constexpr std::string_view name = "SparsePCA";
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  double alpha = 1.0;
  std::int64_t max_iter = 1000;
  double tol = 1e-8;

  static Result<Fitting<FittedSparsePCA>, MlError> fit_transform(const SparsePCA& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedSparsePCA& fitted, MatrixView x);
  ParamMap get_params() const;
  SparsePCA with_params(const ParamMap& params) const;
  static Result<std::unique_ptr<DynTransformer>, MlError> registry_constructor(const ParamMap& params);
};

struct DictionaryLearning {
  using Fitted = FittedDictionaryLearning;
  static constexpr std::string_view name = "DictionaryLearning";
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  double alpha = 1.0;
  std::int64_t max_iter = 1000;
  double tol = 1e-8;

  static Result<Fitting<FittedDictionaryLearning>, MlError> fit_transform(const DictionaryLearning& config,
                                                                          MatrixView x);
  static Result<Matrix, MlError> transform(const FittedDictionaryLearning& fitted, MatrixView x);
  ParamMap get_params() const;
  DictionaryLearning with_params(const ParamMap& params) const;
  static Result<std::unique_ptr<DynTransformer>, MlError> registry_constructor(const ParamMap& params);
};

}  // namespace quorvel::ml::decomposition
