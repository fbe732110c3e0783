// SparsePCA and DictionaryLearning: a dictionary of unit-norm atoms learnt
// from the centred rows by alternating sparse codes (sparse_encode) and
// atom updates, from a seeded standard normal start, until the cost changes
// by less than tol. Both are registered transformers ("SparsePCA",
// "DictionaryLearning"). SparsePCA's transform encodes with penalty 1.0
// whatever alpha was; DictionaryLearning's with the fitted alpha.
//
// Checks in order: non-finite input, n_components (>= 1, <= n_features),
// no rows ("X has 0 samples", before any allocation or division), a NaN
// alpha or tol, max_iter (>= 0).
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

// The codes (n x k) of the rows of X against the dictionary D (k x p): per
// row, coordinate descent on the L1-penalised least squares from zeros, at
// most 100 sweeps, done when a sweep changes no code by 1e-6 or more. Works
// from D·Dᵀ and D·Xᵀ, formed once.
Matrix sparse_encode(MatrixView x, const Matrix& d, double alpha);
// Every row scaled to Euclidean norm 1, rows of norm <= 1e-15 left alone.
void normalize_atoms(Matrix& m);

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
