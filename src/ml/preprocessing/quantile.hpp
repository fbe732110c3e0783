// QuantileTransformer: each column mapped through its empirical distribution
// to uniform [0, 1] or, with normal output, to the standard normal.
//
// Fit: check_finite; n_quantiles is checked at fit (Int >= 1); m =
// min(n_quantiles, rows) levels k * g (g = 1 / (m - 1) once, 0 when m < 2;
// not corrected, so with m = 50 the last is 0.9999999999999999); per column
// the NaN-last order (by selection) read at position level * (rows - 1) by the
// percentile rule's interpolation (saturating positions).
// Transform: DimensionMismatch ("{n} features", "{cols} features"); then per
// value: 0.5 when m = 0; the first level at or below the first quantile, the
// last at or above the last; else bisection for q[lo] <= x < q[lo + 1] and
// linear interpolation of the levels (their mean when the quantiles differ
// by less than 2^-52). Normal output clamps to [1e-7, 0.9999999] and maps
// through Acklam's inverse normal without its refinement step. NaN in gives
// NaN out.
//
// The DynTransformer slots are the component's (dense sets, names kept).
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

enum class QuantileOutput : std::uint8_t { Uniform, Normal };

struct QuantileTransformerParams {
  std::int64_t n_quantiles = 1000;
  QuantileOutput output_distribution = QuantileOutput::Uniform;
};

// Acklam's rational approximation of the inverse standard normal
// distribution function, p in (0, 1), without refinement.
double inverse_normal_cdf(double p) noexcept;

class FittedQuantileTransformer final : public DynTransformer {
 public:
  FittedQuantileTransformer(std::vector<std::vector<double>> quantiles, std::vector<double> references,
                            QuantileOutput output)
      : quantiles_(std::move(quantiles)), references_(std::move(references)), output_(output) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  const std::vector<std::vector<double>>& quantiles() const noexcept { return quantiles_; }
  const std::vector<double>& references() const noexcept { return references_; }
  std::size_t n_features() const noexcept { return quantiles_.size(); }
  QuantileOutput output_distribution() const noexcept { return output_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<std::vector<double>> quantiles_;
  std::vector<double> references_;
  QuantileOutput output_;
};

class QuantileTransformer final : public DynTransformer {
 public:
  QuantileTransformer() = default;
  explicit QuantileTransformer(QuantileTransformerParams params) : params_(params) {}
  const QuantileTransformerParams& params() const noexcept { return params_; }

  Result<FittedQuantileTransformer, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedQuantileTransformer>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  QuantileTransformerParams params_;
};

}  // namespace quorvel::ml::preprocessing
