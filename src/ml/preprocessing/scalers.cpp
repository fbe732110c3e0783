/*
 * Learns per-column statistics and applies them as a shift and a scale, forwards or backwards.
 * Each fit checks its input, gathers the statistics from a contiguous block or from column copies,
 * and turns them into vectors with one entry per column. All transforms and inverses then come
 * down to two helpers, one that subtracts and divides and one that multiplies and adds. A step
 * switched off by a flag is not branched around but fed identity values. Each combined fit and
 * transform runs the two calls in turn on the same view.
 */
#include "ml/preprocessing/scalers.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "common/float_text.hpp"
#include "ml/core/checks.hpp"
#include "ml/preprocessing/column_kernels.hpp"
#include "ml/preprocessing/dyn_forms.hpp"
#include "ml/preprocessing/percentile.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using detail::check_features;
using detail::Names;

// The kernels read one contiguous block; any other layout is copied first.
struct Contiguous {
  // In the contiguous case this only borrows, so the viewed matrix must outlive the object;
  // otherwise the pointer leads into the member copy. Keep it as a named local and do not copy it,
  // since a duplicate's pointer would still refer to the first object's storage.
  explicit Contiguous(MatrixView x) {
    if (x.is_contiguous_row_major()) {
      data = x.data();
    } else {
      copy = x.to_matrix();
      data = copy.values().data();
    }
  }
  const double* data = nullptr;
  Matrix copy;
};

// A new matrix of x's shape, (x - sub) / div per column, written straight
// from x (not a copy of x changed in place: one pass over the output less).
Matrix subtract_divide(MatrixView x, const std::vector<double>& sub, const std::vector<double>& div) {
  Matrix out(x.rows(), x.cols());
  // An empty result has nothing to compute, so the kernels are not called with zero-sized blocks.
  if (out.size() != 0) {
    const Contiguous block(x);
    detail::subtract_divide(block.data, out.rows(), out.cols(), sub.data(), div.data(), out.values().data());
  }
  return out;
}

// Computes x * mul + add per column. It serves as the forward step of the min-max scaler and as
// the inverse of the other three, which subtract and divide on the way in.
Matrix multiply_add(MatrixView x, const std::vector<double>& mul, const std::vector<double>& add) {
  Matrix out(x.rows(), x.cols());
  if (out.size() != 0) {
    const Contiguous block(x);
    detail::multiply_add(block.data, out.rows(), out.cols(), mul.data(), add.data(), out.values().data());
  }
  return out;
}

// Identities that leave every value's bits as they were: x - 0.0, x / 1.0,
// x * 1.0 and x + (-0.0) (the last keeps -0.0, where + 0.0 would not).
std::vector<double> zeros(std::size_t n) { return std::vector<double>(n, 0.0); }
std::vector<double> ones(std::size_t n) { return std::vector<double>(n, 1.0); }
std::vector<double> negative_zeros(std::size_t n) { return std::vector<double>(n, -0.0); }

// Keeps constant columns usable: with scale 1 a centred constant column becomes 0 instead of 0 /
// 0. The test matches -0.0 too and leaves NaN alone.
void one_for_zero(std::vector<double>& scale) {
  for (double& s : scale) {
    if (s == 0.0) s = 1.0;
  }
}

Result<void, MlError> refuse_no_rows(MatrixView x) {
  if (x.rows() == 0) return Err(MlError::invalid_input("X has 0 samples"));
  return {};
}

std::string pair_text(double a, double b) {
  return "(" + common::shortest_float(a) + ", " + common::shortest_float(b) + ")";
}

}  // namespace

// ---------------------------------------------------------------- standard

ParamMap StandardScaler::get_params() const {
  return {{"with_mean", ParamValue::boolean(params_.with_mean)}, {"with_std", ParamValue::boolean(params_.with_std)}};
}

// The reader fills a copy of the current settings through references, so the receiver stays as it
// was.
StandardScaler StandardScaler::with_params(const ParamMap& params) const {
  StandardScalerParams p = params_;
  ParamReader(params).flag("with_mean", p.with_mean).flag("with_std", p.with_std);
  return StandardScaler(p);
}

// For the column {2, 6} the sum gives mean 4; the running update goes from m = 2, s = 0 to m = 4,
// s = (6 - 4) * 4 = 8, so the scale is sqrt(8 / 2) = 2 and the column transforms to {-1, 1}.
Result<FittedStandardScaler, MlError> StandardScaler::fit(MatrixView x) const {
  QV_TRY(check_finite(x));
  QV_TRY(refuse_no_rows(x));
  const std::size_t n = x.rows(), c = x.cols();
  // The reported mean comes from the plain column sums; m is a second running mean that only the
  // variance update uses and is then dropped. All three start at zero because the kernels
  // accumulate into them.
  std::vector<double> mean = zeros(c), m = zeros(c), s = zeros(c);
  if (c != 0) {
    const Contiguous block(x);
    detail::add_column_sums(block.data, n, c, mean.data());
    detail::variance_update(block.data, n, c, m.data(), s.data());
  }
  const double count = static_cast<double>(n);
  for (std::size_t j = 0; j < c; ++j) {
    mean[j] /= count;
    // Divides by n, not n - 1, so a single row gives 0 here rather than a division by zero, and
    // the next step turns that into 1.
    s[j] = std::sqrt(s[j] / count);
  }
  one_for_zero(s);
  return FittedStandardScaler(std::move(mean), std::move(s), params_);
}

Result<FitTransformed<FittedStandardScaler>, MlError> StandardScaler::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedStandardScaler fitted, fit(x));
  // The transform has to run before the fitted value is moved into the result.
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedStandardScaler>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedStandardScaler::transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  // Both conditionals yield temporary vectors, copies of the fitted ones or identities, which live
  // until the call returns.
  return subtract_divide(x, params_.with_mean ? mean_ : zeros(mean_.size()),
                         params_.with_std ? scale_ : ones(scale_.size()));
}

Result<Matrix, MlError> FittedStandardScaler::inverse_transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  // Undoes the forward steps in reverse order, scale first and mean second: with mean 4 and scale
  // 2, the value 1 goes back to 6.
  return multiply_add(x, params_.with_std ? scale_ : ones(scale_.size()),
                      params_.with_mean ? mean_ : negative_zeros(mean_.size()));
}

// ---------------------------------------------------------------- min-max

ParamMap MinMaxScaler::get_params() const {
  return {{"feature_range_max", ParamValue::real(params_.feature_range_max)},
          {"feature_range_min", ParamValue::real(params_.feature_range_min)}};
}

MinMaxScaler MinMaxScaler::with_params(const ParamMap& params) const {
  MinMaxScalerParams p = params_;
  ParamReader(params).real("feature_range_min", p.feature_range_min).real("feature_range_max", p.feature_range_max);
  return MinMaxScaler(p);
}

Result<FittedMinMaxScaler, MlError> MinMaxScaler::fit(MatrixView x) const {
  const double lo = params_.feature_range_min, hi = params_.feature_range_max;
  // A NaN or infinite bound would make every offset NaN; a reversed or empty
  // range is refused with them.
  if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) {
    return Err(MlError::invalid_parameter("feature_range", "must satisfy min < max, both finite, got " +
                                                               pair_text(lo, hi)));
  }
  // The parameters were tested first, so a bad range is reported even when the data is bad as
  // well.
  QV_TRY(check_finite(x));
  QV_TRY(refuse_no_rows(x));
  const std::size_t n = x.rows(), c = x.cols();
  // Starting from the opposite infinities lets the first row replace both bounds. This relies on
  // there being at least one row, as just checked; otherwise the infinities would be reported as
  // extremes.
  std::vector<double> data_min(c, std::numeric_limits<double>::infinity());
  std::vector<double> data_max(c, -std::numeric_limits<double>::infinity());
  if (c != 0) {
    const Contiguous block(x);
    detail::column_min_max(block.data, n, c, data_min.data(), data_max.data());
  }
  std::vector<double> scale(c), offset(c);
  for (std::size_t j = 0; j < c; ++j) {
    const double range = data_max[j] - data_min[j];
    // The column {10, 20} with the range 0 to 1 gets scale 0.1 and offset 0 - 10 * 0.1 = -1, so 15
    // maps to 0.5. A constant column gets scale 0 and offset lo, with no division by its zero
    // range.
    scale[j] = range == 0.0 ? 0.0 : (hi - lo) / range;
    offset[j] = lo - data_min[j] * scale[j];
  }
  return FittedMinMaxScaler(std::move(data_min), std::move(data_max), std::move(scale), std::move(offset), params_);
}

Result<FitTransformed<FittedMinMaxScaler>, MlError> MinMaxScaler::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedMinMaxScaler fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedMinMaxScaler>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedMinMaxScaler::transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  return multiply_add(x, scale_, offset_);
}

Result<Matrix, MlError> FittedMinMaxScaler::inverse_transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  // Scale 0 (a constant column) maps every value to the range minimum, so
  // the way back is the one value seen, not a division by zero.
  std::vector<double> div = scale_;
  one_for_zero(div);
  // Solves x * scale + offset for x: with scale 0.1 and offset -1, the value 0.5 goes back to 1.5
  // / 0.1 = 15.
  Matrix out = subtract_divide(x, offset_, div);
  for (std::size_t j = 0; j < scale_.size(); ++j) {
    if (scale_[j] != 0.0) continue;
    // The input is not consulted here, so even a NaN in such a column comes back as the fitted
    // value.
    for (std::size_t i = 0; i < out.rows(); ++i) out(i, j) = data_min_[j];
  }
  return out;
}

// ---------------------------------------------------------------- robust

ParamMap RobustScaler::get_params() const {
  return {{"quantile_range_high", ParamValue::real(params_.quantile_range_high)},
          {"quantile_range_low", ParamValue::real(params_.quantile_range_low)},
          {"with_centering", ParamValue::boolean(params_.with_centering)},
          {"with_scaling", ParamValue::boolean(params_.with_scaling)}};
}

RobustScaler RobustScaler::with_params(const ParamMap& params) const {
  RobustScalerParams p = params_;
  ParamReader(params)
      .real("quantile_range_low", p.quantile_range_low)
      .real("quantile_range_high", p.quantile_range_high)
      .flag("with_centering", p.with_centering)
      .flag("with_scaling", p.with_scaling);
  return RobustScaler(p);
}

Result<FittedRobustScaler, MlError> RobustScaler::fit(MatrixView x) const {
  const double low = params_.quantile_range_low, high = params_.quantile_range_high;
  // Stated as the valid case and negated, so a NaN bound, for which every comparison is false, is
  // refused too.
  if (!(0.0 <= low && low < high && high <= 100.0)) {
    return Err(MlError::invalid_parameter("quantile_range", "must satisfy 0 <= low < high <= 100, got " +
                                                                pair_text(low, high)));
  }
  QV_TRY(check_finite(x));
  const std::size_t c = x.cols();
  // These identities are also the final values when a flag is off or there are no rows.
  std::vector<double> center = zeros(c), scale = ones(c);
  if ((params_.with_centering || params_.with_scaling) && x.rows() != 0) {
    // percentile's positions (n >= 1 here: one value is every percentile),
    // read by selection instead of sorting the whole column.
    const double last = static_cast<double>(x.rows() - 1);
    // The order is median, low, high, and the reads by index below depend on it; the list is not
    // ascending. With 5 rows and the default range the positions are 2, 1 and 3, so {1, 2, 3, 4,
    // 100} gets centre 3 and scale 4 - 2 = 2, untouched by the outlier.
    const std::vector<double> positions{50.0 / 100.0 * last, low / 100.0 * last, high / 100.0 * last};
    std::vector<std::vector<double>> columns = detail::columns_of(x);
    for (std::size_t j = 0; j < c; ++j) {
      const std::vector<double> at = detail::values_at_positions(columns[j], positions);
      // Each column copy is released as soon as it has been read, so memory use falls as the loop
      // goes on.
      std::vector<double>().swap(columns[j]);
      if (params_.with_centering) center[j] = at[0];
      if (params_.with_scaling) scale[j] = at[2] - at[1];
    }
  }
  // Needed when the low and high percentiles coincide, which can happen in a column that is not
  // constant but repeats one value often.
  one_for_zero(scale);
  return FittedRobustScaler(std::move(center), std::move(scale), params_.with_centering, params_.with_scaling);
}

Result<FitTransformed<FittedRobustScaler>, MlError> RobustScaler::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedRobustScaler fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedRobustScaler>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedRobustScaler::transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  // The flags are tested again although fit already left identities for a disabled step, because
  // the public constructor accepts any vectors alongside them.
  return subtract_divide(x, with_centering_ ? center_ : zeros(center_.size()),
                         with_scaling_ ? scale_ : ones(scale_.size()));
}

Result<Matrix, MlError> FittedRobustScaler::inverse_transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  return multiply_add(x, with_scaling_ ? scale_ : ones(scale_.size()),
                      with_centering_ ? center_ : negative_zeros(center_.size()));
}

// ---------------------------------------------------------------- max-abs

Result<FittedMaxAbsScaler, MlError> MaxAbsScaler::fit(MatrixView x) const {
  QV_TRY(check_finite(x));
  const std::size_t c = x.cols();
  // Zero is a valid start for magnitudes, so no rows need no refusal here.
  std::vector<double> max_abs = zeros(c);
  if (c != 0 && x.rows() != 0) {
    const Contiguous block(x);
    detail::column_max_abs(block.data, x.rows(), c, max_abs.data());
  }
  // Kept apart from the maxima so that an all-zero column still reports 0 as its maximum while it
  // is divided by 1.
  std::vector<double> scale = max_abs;
  one_for_zero(scale);
  return FittedMaxAbsScaler(std::move(max_abs), std::move(scale));
}

Result<FitTransformed<FittedMaxAbsScaler>, MlError> MaxAbsScaler::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedMaxAbsScaler fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedMaxAbsScaler>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedMaxAbsScaler::transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  // There is no centring, so signs and zeros are kept: {-4, 2} has scale 4 and becomes {-1, 0.5}.
  return subtract_divide(x, zeros(scale_.size()), scale_);
}

Result<Matrix, MlError> FittedMaxAbsScaler::inverse_transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  // Adding -0.0 rather than 0.0 lets a negative zero survive the way back.
  return multiply_add(x, scale_, negative_zeros(scale_.size()));
}

// ---------------------------------------------------------------- DynTransformer slots

QV_ML_DEFINE_SLOTS(StandardScaler, FittedStandardScaler, detail::Names::Kept)
QV_ML_DEFINE_SLOTS(MinMaxScaler, FittedMinMaxScaler, detail::Names::Kept)
QV_ML_DEFINE_SLOTS(RobustScaler, FittedRobustScaler, detail::Names::Kept)
QV_ML_DEFINE_SLOTS(MaxAbsScaler, FittedMaxAbsScaler, detail::Names::Kept)

}  // namespace quorvel::ml::preprocessing
