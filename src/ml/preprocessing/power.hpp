// PowerTransformer: per column the exponent λ of a Box-Cox or Yeo-Johnson
// transform that makes the column most Gaussian-like, then (standardize)
// the standard scaler's statistics of the transformed columns.
//
// Kernels (the C library's pow and log; values are not tested):
//   box_cox(x, λ)       ln x when |λ| < 1e-10, else (x^λ - 1) / λ
//   yeo_johnson(x, λ)   x >= 0: ln(x + 1) when |λ| < 1e-10, else ((x + 1)^λ - 1) / λ;
//                       x < 0: -ln(1 - x) when |λ - 2| < 1e-10, else -((1 - x)^(2 - λ) - 1) / (2 - λ)
//   *_neg_log_likelihood(v, λ)
//                       n / 2 ln var - (λ - 1) Σ ln x (Box-Cox) or Σ sign(x) ln(|x| + 1)
//                       (Yeo-Johnson; sign -1 for the sign bit set), var the population
//                       variance of the transformed values; +inf when var <= 0, NaN for n = 0
//
// Fit: check_finite; Box-Cox refuses a value <= 0 with InvalidInput "Box-Cox
// requires strictly positive values". Per column a grid search from best
// +inf at λ 1.0: λ = -5.0, then repeated addition of 0.1 while <= 5.0 (101
// points), then b - 0.1 by 0.01 while <= b + 0.1 around the best b; a point
// wins only when strictly smaller, so NaN never wins, ties keep the earlier
// point and a column with no finite value (one row, a constant) keeps 1.0.
// Built by repeated addition, the grid's middle point is -1.03e-15, not 0.
// Each stage first screens every point (the logarithms taken once per
// column, e^(λ l) by a vectorised polynomial, with a bound on its distance
// from the kernels' value) and evaluates with the kernels only the points
// whose bound reaches the screened minimum, in grid order: the same winner
// as evaluating every point, with pow over only a few points per stage. With
// standardize, the transformed columns' mean and deviation as the standard
// scaler takes them (0 -> 1); a fit on no rows is then refused with
// InvalidInput "X has 0 samples" (without it every λ is 1.0).
// Transform: DimensionMismatch ("{n} features", "{cols} features"), then the
// kernel with the column's λ, then (x - mean) / scale with standardize; NaN
// passes through as NaN.
//
// The DynTransformer slots are the component's (dense sets, names kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/preprocessing/fit_transformed.hpp"

namespace quorvel::ml::preprocessing {

double box_cox(double x, double lambda) noexcept;
double yeo_johnson(double x, double lambda) noexcept;
double box_cox_neg_log_likelihood(std::span<const double> values, double lambda);
double yeo_johnson_neg_log_likelihood(std::span<const double> values, double lambda);

enum class PowerMethod : std::uint8_t { YeoJohnson = 0, BoxCox = 1 };

struct PowerTransformerParams {
  PowerMethod method = PowerMethod::YeoJohnson;
  bool standardize = true;
};

class FittedPowerTransformer final : public DynTransformer {
 public:
  FittedPowerTransformer(std::vector<double> lambdas, std::vector<double> means, std::vector<double> scales,
                         PowerTransformerParams params)
      : lambdas_(std::move(lambdas)), means_(std::move(means)), scales_(std::move(scales)), params_(params) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  const std::vector<double>& lambdas() const noexcept { return lambdas_; }
  const std::vector<double>& means() const noexcept { return means_; }
  const std::vector<double>& scales() const noexcept { return scales_; }
  std::size_t n_features() const noexcept { return lambdas_.size(); }
  PowerMethod method() const noexcept { return params_.method; }
  bool standardize() const noexcept { return params_.standardize; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<double> lambdas_;
  std::vector<double> means_;
  std::vector<double> scales_;
  PowerTransformerParams params_;
};

class PowerTransformer final : public DynTransformer {
 public:
  PowerTransformer() = default;
  explicit PowerTransformer(PowerTransformerParams params) : params_(params) {}
  const PowerTransformerParams& params() const noexcept { return params_; }

  Result<FittedPowerTransformer, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedPowerTransformer>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  PowerTransformerParams params_;
};

}  // namespace quorvel::ml::preprocessing
