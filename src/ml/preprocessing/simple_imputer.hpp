// SimpleImputer: one fill value per column learnt at fit, written into every
// missing entry (missing.hpp's rule) at transform.
//
// Fit, columns in index order, over each column's present entries:
//   Mean          their sum in row order from -0.0, over their count
//   Median        the middle of their ascending order (NaN last); an even
//                 count gives (v[c/2 - 1] + v[c/2]) * 0.5
//   MostFrequent  counted per bit pattern (0.0 and -0.0 are two values);
//                 among tied counts the smallest value wins, -0.0 before
//                 0.0, so every run and process gives the same fill
//   Constant      fill_value; entries are not read
// A column with no present entry fails (all but Constant) with InvalidInput
// "all values in feature {j} are missing", the first such column deciding;
// so zero rows fail on feature 0 and zero columns fit to no values. Under a
// marker other than NaN a NaN present value fails those strategies with
// check_finite's NaN text rather than give a NaN fill reported as fitted.
//
// Transform: DimensionMismatch ("{n} features", "{cols} features") on another
// column count; else a copy with the missing entries filled, and with
// with_indicator a 0/1 block of the same shape to its right (1 where an entry
// was filled), that width passing check_dense_size first. Present values,
// infinities included, pass unchanged.
//
// DynTransformer slots as the scalers'; names are kept only without the
// indicator block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/preprocessing/fit_transformed.hpp"
#include "ml/preprocessing/missing.hpp"

namespace quorvel::ml::preprocessing {

enum class ImputeStrategy : std::uint8_t { Mean = 0, Median = 1, MostFrequent = 2, Constant = 3 };

struct SimpleImputerParams {
  ImputeStrategy strategy = ImputeStrategy::Mean;
  double fill_value = 0.0;
  double missing_marker = kNaNMarker;
  bool with_indicator = false;
};

class FittedSimpleImputer final : public DynTransformer {
 public:
  FittedSimpleImputer(std::vector<double> fill_values, double missing_marker, bool with_indicator)
      : fill_values_(std::move(fill_values)), missing_marker_(missing_marker), with_indicator_(with_indicator) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  const std::vector<double>& fill_values() const noexcept { return fill_values_; }
  double missing_marker() const noexcept { return missing_marker_; }
  std::size_t n_features() const noexcept { return fill_values_.size(); }
  bool with_indicator() const noexcept { return with_indicator_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<double> fill_values_;
  double missing_marker_;
  bool with_indicator_;
};

class SimpleImputer final : public DynTransformer {
 public:
  SimpleImputer() = default;
  explicit SimpleImputer(SimpleImputerParams params) : params_(params) {}

  const SimpleImputerParams& params() const noexcept { return params_; }
  bool with_indicator() const noexcept { return params_.with_indicator; }

  Result<FittedSimpleImputer, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedSimpleImputer>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  SimpleImputerParams params_;
};

}  // namespace quorvel::ml::preprocessing
