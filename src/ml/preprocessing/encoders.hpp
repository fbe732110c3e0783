// The categorical encoders and the label classes. Categories are whole
// numbers carried as float64: a value's category is its key, the value
// truncated toward zero into int64 with saturation (2.9 is 2, -0.7 is 0,
// +inf is INT64_MAX), and categories are ordered as integers.
//
// NaN is refused wherever it would be taken as a category: the one-hot fit
// with InvalidInput "OneHotEncoder does not support NaN or Inf values" (Inf
// too), and the one-hot transform, both ordinal steps and every label step
// with "input contains NaN — preprocess with imputation or removal".
// Infinities keep their saturated keys there.
//
// OneHotEncoder   fit: per column the ascending distinct keys; min_frequency
//                 keeps categories seen at least t times (t = ceil(rows * f)
//                 below 1.0, else f truncated, both saturating);
//                 max_categories (Int >= 1) keeps the most frequent (ties: the
//                 smaller key), stored ascending. transform: one block per
//                 input column, a column per category, less the first for
//                 drop First (always) or IfBinary (two categories); the
//                 output size passes check_dense_size before it is allocated.
//                 An unseen key is InvalidInput "unknown category {key} in
//                 feature {j}" (the first in column order, then row order),
//                 or an all-zero block with handle_unknown.
// OrdinalEncoder  fit: per column the ascending distinct keys; transform:
//                 each value's position, the same unknown-category error, or
//                 NaN with unknown_as_nan.
// LabelClasses    the fitted state of LabelEncoder and LabelBinarizer: fit
//                 refuses an empty y ("y has 0 samples"); transform gives
//                 positions ("unknown label {key} — was not seen during fit");
//                 inverse_transform takes positions back by a saturating cast
//                 ("encoded value {p} out of range — only {k} classes known");
//                 binarize: one column (the larger class is positive) for at
//                 most two classes, else one column per class. Built from an
//                 empty class list, binarize reports every label unknown.
//
// Column-count mismatch in a transform: DimensionMismatch ("{n} features",
// "{cols} features"). A failed transform gives no partial output. The
// one-hot and ordinal encoders have the component's DynTransformer slots
// (dense sets; names dropped by one-hot, kept by ordinal).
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
#include "ml/preprocessing/key_index.hpp"

namespace quorvel::ml::preprocessing {

enum class DropCategory : std::uint8_t { None = 0, First = 1, IfBinary = 2 };

struct OneHotEncoderParams {
  std::optional<double> min_frequency;
  std::optional<std::int64_t> max_categories;
  bool handle_unknown = false;
  DropCategory drop = DropCategory::None;
};

class FittedOneHotEncoder final : public DynTransformer {
 public:
  FittedOneHotEncoder(std::vector<std::vector<std::int64_t>> categories, bool handle_unknown, DropCategory drop)
      : categories_(std::move(categories)), handle_unknown_(handle_unknown), drop_(drop) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  const std::vector<std::vector<std::int64_t>>& categories() const noexcept { return categories_; }
  std::size_t n_features() const noexcept { return categories_.size(); }
  bool handle_unknown() const noexcept { return handle_unknown_; }
  DropCategory drop() const noexcept { return drop_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<std::vector<std::int64_t>> categories_;
  bool handle_unknown_;
  DropCategory drop_;
};

class OneHotEncoder final : public DynTransformer {
 public:
  OneHotEncoder() = default;
  explicit OneHotEncoder(OneHotEncoderParams params) : params_(params) {}
  const OneHotEncoderParams& params() const noexcept { return params_; }

  Result<FittedOneHotEncoder, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedOneHotEncoder>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  OneHotEncoderParams params_;
};

struct OrdinalEncoderParams {
  bool unknown_as_nan = false;
};

class FittedOrdinalEncoder final : public DynTransformer {
 public:
  FittedOrdinalEncoder(std::vector<std::vector<std::int64_t>> categories, bool unknown_as_nan);

  Result<Matrix, MlError> transform(MatrixView x) const;
  const std::vector<std::vector<std::int64_t>>& categories() const noexcept { return categories_; }
  std::size_t n_features() const noexcept { return categories_.size(); }
  bool unknown_as_nan() const noexcept { return unknown_as_nan_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<std::vector<std::int64_t>> categories_;
  std::vector<detail::KeyIndex> index_;
  bool unknown_as_nan_;
};

class OrdinalEncoder final : public DynTransformer {
 public:
  OrdinalEncoder() = default;
  explicit OrdinalEncoder(OrdinalEncoderParams params) : params_(params) {}

  Result<FittedOrdinalEncoder, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedOrdinalEncoder>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  OrdinalEncoderParams params_;
};

class LabelClasses {
 public:
  // The ascending distinct keys of y.
  static Result<LabelClasses, MlError> fit(VectorView y);
  // From a class list (sorted and made distinct here); may be empty.
  static LabelClasses from_classes(std::vector<std::int64_t> classes);

  const std::vector<std::int64_t>& classes() const noexcept { return classes_; }
  Result<std::vector<double>, MlError> transform(VectorView y) const;
  Result<std::vector<double>, MlError> inverse_transform(VectorView positions) const;
  Result<Matrix, MlError> binarize(VectorView y) const;

 private:
  explicit LabelClasses(std::vector<std::int64_t> classes);
  std::vector<std::int64_t> classes_;
  detail::KeyIndex index_;
};

// fit_label_classes, as the two label encoders call it.
inline Result<LabelClasses, MlError> fit_label_classes(VectorView y) { return LabelClasses::fit(y); }

struct LabelEncoder {
  Result<LabelClasses, MlError> fit(VectorView y) const { return LabelClasses::fit(y); }
  Result<std::pair<LabelClasses, std::vector<double>>, MlError> fit_transform(VectorView y) const;
};

struct LabelBinarizer {
  Result<LabelClasses, MlError> fit(VectorView y) const { return LabelClasses::fit(y); }
  Result<std::pair<LabelClasses, Matrix>, MlError> fit_transform(VectorView y) const;
};

}  // namespace quorvel::ml::preprocessing
