// PolynomialFeatures: each row expanded into the products of its columns up
// to a total degree.
//
// A term is a list of (column, exponent) pairs with increasing columns and
// exponents >= 1; the empty term is the bias column of ones. polynomial_terms
// enumerates them depth-first: for each column c in ascending order and each
// exponent e from 1 to the largest allowed (1 with interaction_only, else
// the degree left), the current term extended by (c, e), then that term
// extended further with the columns after c. Two columns, degree 2: 1, x0,
// x0 x1, x0^2, x1, x1^2. It walks with an explicit stack, so a large degree
// costs no recursion depth.
//
// Fit: `degree` below 1 is InvalidParameter `degree` "must be >= 1"; only
// the column count of X is used. The term count (and the pairs it holds) is
// computed in closed form with saturation before any term is made, and
// check_dense_size refuses an output of max(rows, 1) x terms or a term list
// past the limit: degree 2^31 or 10^6 columns at degree 2 fail there with
// "{r} x {c} result is too large to allocate".
// Transform: DimensionMismatch ("{n} features", "{cols} features") on a
// column count other than the fitted one; check_dense_size on rows x terms;
// entry = the product over the term's pairs, from 1.0 in pair order, of
// x[column]^exponent by repeated squaring.
//
// The DynTransformer slots are the component's (dense sets, names dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/preprocessing/fit_transformed.hpp"

namespace quorvel::ml::preprocessing {

struct PolynomialTerm {
  std::vector<std::pair<std::size_t, std::uint64_t>> pairs;  // (column, exponent)
  friend bool operator==(const PolynomialTerm&, const PolynomialTerm&) = default;
};

// Appends the terms for n columns (the empty one excluded) to `out`.
void polynomial_terms(std::size_t n, std::uint64_t degree, bool interaction_only, std::vector<PolynomialTerm>& out);

struct PolynomialFeaturesParams {
  std::int64_t degree = 2;
  bool interaction_only = false;
  bool include_bias = true;
};

class FittedPolynomialFeatures final : public DynTransformer {
 public:
  FittedPolynomialFeatures(std::vector<PolynomialTerm> terms, std::size_t n_features, PolynomialFeaturesParams params)
      : terms_(std::move(terms)), n_features_(n_features), params_(params) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  const std::vector<PolynomialTerm>& terms() const noexcept { return terms_; }
  std::size_t n_features() const noexcept { return n_features_; }
  std::size_t n_output_features() const noexcept { return terms_.size(); }
  const PolynomialFeaturesParams& params() const noexcept { return params_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<PolynomialTerm> terms_;
  std::size_t n_features_;
  PolynomialFeaturesParams params_;
};

class PolynomialFeatures final : public DynTransformer {
 public:
  PolynomialFeatures() = default;
  explicit PolynomialFeatures(PolynomialFeaturesParams params) : params_(params) {}
  const PolynomialFeaturesParams& params() const noexcept { return params_; }
  ParamMap get_params() const;
  PolynomialFeatures with_params(const ParamMap& params) const;

  Result<FittedPolynomialFeatures, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedPolynomialFeatures>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  PolynomialFeaturesParams params_;
};

}  // namespace quorvel::ml::preprocessing
