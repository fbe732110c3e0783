// IterativeImputer: chained-equation imputation. Each column with a missing
// entry (missing.hpp's rule) is modelled as a linear function of all the
// other columns; round by round the models are refitted on the current
// filled values and re-predict the missing entries, until the largest change
// falls below tol. Fit learns the models; transform starts from the fitted
// initial fill and replays them, never refitting.
//
// Fit:
//   fill_values   per column over its present entries: Mean (sum in row
//                 order from 0.0 over the count) or Median (as SimpleImputer's)
//   refusals      max_iter by the count rule (InvalidParameter `max_iter`
//                 "must be >= 0, got {v}"); the first column without a present
//                 entry, InvalidInput "all values in feature {j} are missing"
//                 (zero rows fail on feature 0; zero columns fit to nothing);
//                 under a marker other than NaN, a NaN present value gets
//                 check_finite's NaN text (it would make every model NaN)
//   rounds        1..max_iter over W = X with the fill written in: for each
//                 target column j ascending, the rows where X[i][j] is present
//                 train a ridge model (all other columns ascending, from W);
//                 fewer than 2 such rows or no other column skips j in this
//                 round; then W[i][j] = intercept + sum coef[k] * W[i][pred[k]]
//                 for j's missing rows, seen by the columns after it. A round
//                 whose largest change (NaN differences ignored) is < tol ends
//                 the loop; not converging is no error.
//   model         centred Gram G = Ac^T Ac plus 1e-8 on the diagonal (fixed,
//                 not scaled to the data), b = Ac^T yc, solved by Gaussian
//                 elimination with partial pivoting (earliest row on ties; a
//                 pivot below 1e-15 skips its column and gives coefficient 0);
//                 intercept = mean(y) - sum mean(x_k) * w_k. A constant
//                 predictor gets exactly 0.
//
// Transform: DimensionMismatch ("{n} features", "{cols} features") on another
// column count; else the initial fill and up to the fitted max_iter rounds of
// the models in column order, stopping as fit does. Columns without a model
// keep their fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/preprocessing/fit_transformed.hpp"
#include "ml/preprocessing/missing.hpp"

namespace quorvel::ml::preprocessing {

enum class InitialFill : std::uint8_t { Mean = 0, Median = 1 };

struct IterativeImputerParams {
  std::int64_t max_iter = 10;
  double tol = 1e-3;
  double missing_marker = kNaNMarker;
  InitialFill initial_fill = InitialFill::Mean;
};

// The linear model of one target column over all the others (ascending).
struct ColumnModel {
  std::vector<std::size_t> predictors;
  std::vector<double> coefficients;
  double intercept = 0.0;
};

// The largest |a - b| over corresponding entries, from 0.0, NaN differences
// ignored. Same shapes.
double max_abs_change(MatrixView a, MatrixView b) noexcept;

class FittedIterativeImputer final : public DynTransformer {
 public:
  FittedIterativeImputer(std::vector<std::optional<ColumnModel>> models, std::vector<double> fill_values,
                         double missing_marker, std::size_t max_iter, double tol, std::size_t rounds)
      : models_(std::move(models)),
        fill_values_(std::move(fill_values)),
        missing_marker_(missing_marker),
        max_iter_(max_iter),
        tol_(tol),
        rounds_(rounds) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  const std::vector<std::optional<ColumnModel>>& column_models() const noexcept { return models_; }
  const std::vector<double>& fill_values() const noexcept { return fill_values_; }
  double missing_marker() const noexcept { return missing_marker_; }
  std::size_t n_features() const noexcept { return fill_values_.size(); }
  std::size_t max_iter() const noexcept { return max_iter_; }
  double tol() const noexcept { return tol_; }
  // The rounds fit ran (0 when there was nothing to model).
  std::size_t rounds() const noexcept { return rounds_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  std::vector<std::optional<ColumnModel>> models_;
  std::vector<double> fill_values_;
  double missing_marker_;
  std::size_t max_iter_;
  double tol_;
  std::size_t rounds_;
};

class IterativeImputer final : public DynTransformer {
 public:
  IterativeImputer() = default;
  explicit IterativeImputer(IterativeImputerParams params) : params_(params) {}

  const IterativeImputerParams& params() const noexcept { return params_; }

  Result<FittedIterativeImputer, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedIterativeImputer>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  IterativeImputerParams params_;
};

}  // namespace quorvel::ml::preprocessing
