// The four column scalers. Each is one parameter type (fit, fit_transform,
// get_params, with_params, and the unfitted DynTransformer form) and one
// fitted type (transform, inverse_transform, the fitted DynTransformer form).
//
// Fit (on a dense view of any strides; check_finite first, its error
// unchanged):
//   StandardScaler  mean = column sum / n; the variance by the one-pass update
//                   in row order k = 1..n (delta = x - m; m += delta / k;
//                   s = fma(x - m, delta, s)), s / n; scale = its root, 0 -> 1.
//                   Both are computed whatever the flags say.
//   MinMaxScaler    data_min / data_max; scale = (max - min of feature_range) /
//                   (data_max - data_min), 0 for a constant column; offset =
//                   range min - data_min * scale.
//   RobustScaler    per column (NaN-last order, by selection): center = percentile 50
//                   when with_centering (else 0), scale = percentile(high) -
//                   percentile(low) when with_scaling (else 1), 0 -> 1.
//   MaxAbsScaler    max_abs = largest |x| from 0.0; scale = max_abs, 0 -> 1.
// No rows: StandardScaler and MinMaxScaler refuse with InvalidInput "X has 0
// samples" (there is no mean or extreme); RobustScaler gives centre 0 and
// scale 1, MaxAbsScaler max_abs 0.
// Float parameters are checked at fit, so no NaN statistics are reported as
// a fitted scaler:
//   InvalidParameter `quantile_range` "must satisfy 0 <= low < high <= 100, got (NaN, 75)"
//   InvalidParameter `feature_range` "must satisfy min < max, both finite, got (1, 0)"
//
// Transform: a column count other than the fitted one is DimensionMismatch
// ("{n} features", "{cols} features"), the only test made; values are not
// looked at, so NaN comes out as NaN. Standard: (x - mean) / scale per flag;
// min-max: x * scale + offset, not clipped; robust: (x - center) / scale per
// flag; max-abs: x / scale. Inverses undo them (min-max maps a constant
// column back to its data_min, where scale 0 leaves nothing to divide by).
//
// get_params (ParamMap, ascending names):
//   StandardScaler  with_mean, with_std (Bool)
//   MinMaxScaler    feature_range_max, feature_range_min (Float)
//   RobustScaler    quantile_range_high, quantile_range_low (Float), with_centering, with_scaling (Bool)
//   MaxAbsScaler    nothing
// with_params reads the same names by the core's rule and never fails.
//
// DynTransformer slots (dense sets only, else require_dense's InvalidInput;
// names kept): the unfitted form's dyn_fit_transform fits and transforms,
// its dyn_transform is NotFitted "transformer has not been fitted — call
// dyn_fit_transform first"; the fitted form's dyn_fit_transform transforms
// with the fitted statistics and gives a copy of itself (no second fit),
// its dyn_transform transforms.
//
// Immutable values: one fitted scaler may serve many threads.
#pragma once

#include <cstddef>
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

// ---------------------------------------------------------------- standard

struct StandardScalerParams {
  bool with_mean = true;
  bool with_std = true;
};

class FittedStandardScaler final : public DynTransformer {
 public:
  FittedStandardScaler(std::vector<double> mean, std::vector<double> scale, StandardScalerParams params)
      : mean_(std::move(mean)), scale_(std::move(scale)), params_(params) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  Result<Matrix, MlError> inverse_transform(MatrixView x) const;
  const std::vector<double>& mean() const noexcept { return mean_; }
  const std::vector<double>& scale() const noexcept { return scale_; }
  std::size_t n_features() const noexcept { return mean_.size(); }
  bool with_mean() const noexcept { return params_.with_mean; }
  bool with_std() const noexcept { return params_.with_std; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<double> mean_;
  std::vector<double> scale_;
  StandardScalerParams params_;
};

class StandardScaler final : public DynTransformer {
 public:
  StandardScaler() = default;
  explicit StandardScaler(StandardScalerParams params) : params_(params) {}

  const StandardScalerParams& params() const noexcept { return params_; }
  ParamMap get_params() const;
  StandardScaler with_params(const ParamMap& params) const;

  Result<FittedStandardScaler, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedStandardScaler>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  StandardScalerParams params_;
};

// ---------------------------------------------------------------- min-max

struct MinMaxScalerParams {
  double feature_range_min = 0.0;
  double feature_range_max = 1.0;
};

class FittedMinMaxScaler final : public DynTransformer {
 public:
  FittedMinMaxScaler(std::vector<double> data_min, std::vector<double> data_max, std::vector<double> scale,
                     std::vector<double> offset, MinMaxScalerParams params)
      : data_min_(std::move(data_min)),
        data_max_(std::move(data_max)),
        scale_(std::move(scale)),
        offset_(std::move(offset)),
        params_(params) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  Result<Matrix, MlError> inverse_transform(MatrixView x) const;
  const std::vector<double>& data_min() const noexcept { return data_min_; }
  const std::vector<double>& data_max() const noexcept { return data_max_; }
  const std::vector<double>& scale() const noexcept { return scale_; }
  const std::vector<double>& offset() const noexcept { return offset_; }
  const MinMaxScalerParams& feature_range() const noexcept { return params_; }
  std::size_t n_features() const noexcept { return scale_.size(); }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<double> data_min_;
  std::vector<double> data_max_;
  std::vector<double> scale_;
  std::vector<double> offset_;
  MinMaxScalerParams params_;
};

class MinMaxScaler final : public DynTransformer {
 public:
  MinMaxScaler() = default;
  explicit MinMaxScaler(MinMaxScalerParams params) : params_(params) {}

  const MinMaxScalerParams& params() const noexcept { return params_; }
  ParamMap get_params() const;
  MinMaxScaler with_params(const ParamMap& params) const;

  Result<FittedMinMaxScaler, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedMinMaxScaler>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  MinMaxScalerParams params_;
};

// ---------------------------------------------------------------- robust

struct RobustScalerParams {
  double quantile_range_low = 25.0;
  double quantile_range_high = 75.0;
  bool with_centering = true;
  bool with_scaling = true;
};

class FittedRobustScaler final : public DynTransformer {
 public:
  FittedRobustScaler(std::vector<double> center, std::vector<double> scale, bool with_centering, bool with_scaling)
      : center_(std::move(center)), scale_(std::move(scale)), with_centering_(with_centering), with_scaling_(with_scaling) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  Result<Matrix, MlError> inverse_transform(MatrixView x) const;
  const std::vector<double>& center() const noexcept { return center_; }
  const std::vector<double>& scale() const noexcept { return scale_; }
  std::size_t n_features() const noexcept { return center_.size(); }
  bool with_centering() const noexcept { return with_centering_; }
  bool with_scaling() const noexcept { return with_scaling_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<double> center_;
  std::vector<double> scale_;
  bool with_centering_;
  bool with_scaling_;
};

class RobustScaler final : public DynTransformer {
 public:
  RobustScaler() = default;
  explicit RobustScaler(RobustScalerParams params) : params_(params) {}

  const RobustScalerParams& params() const noexcept { return params_; }
  ParamMap get_params() const;
  RobustScaler with_params(const ParamMap& params) const;

  Result<FittedRobustScaler, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedRobustScaler>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  RobustScalerParams params_;
};

// ---------------------------------------------------------------- max-abs

class FittedMaxAbsScaler final : public DynTransformer {
 public:
  FittedMaxAbsScaler(std::vector<double> max_abs, std::vector<double> scale)
      : max_abs_(std::move(max_abs)), scale_(std::move(scale)) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  Result<Matrix, MlError> inverse_transform(MatrixView x) const;
  const std::vector<double>& max_abs() const noexcept { return max_abs_; }
  const std::vector<double>& scale() const noexcept { return scale_; }
  std::size_t n_features() const noexcept { return scale_.size(); }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<double> max_abs_;
  std::vector<double> scale_;
};

class MaxAbsScaler final : public DynTransformer {
 public:
  ParamMap get_params() const { return {}; }
  MaxAbsScaler with_params(const ParamMap&) const { return *this; }

  Result<FittedMaxAbsScaler, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedMaxAbsScaler>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;
};

}  // namespace quorvel::ml::preprocessing
