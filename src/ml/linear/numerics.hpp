// What every fit of the linear family shares: the named range check of real
// parameters, the input checks that open a fit, the sample-weight checks,
// class extraction, square-root row weighting and centring. Pure functions;
// none changes its input.
//
//   check_param_range(name, v, min, max)
//       InvalidParameter(name, reason), the first failing test deciding:
//       v < min "must be >= {min}, got {v}"; v > max "must be <= {max}, got {v}";
//       +-inf "must not be Inf"; NaN "must not be NaN". Numbers are written
//       plainly with the fewest digits that read back (0, -0.5, 0.0000001, -inf).
//   check_fit_inputs(X, y)
//       check_consistent_length, check_finite(X), check_target(y), in that
//       order: a NaN or infinite target is refused rather than fitted into a
//       NaN model reported as a success.
//   check_sample_weight(w, n, allow_single)
//       a length other than n (or 1, where one weight may stand for all) is
//       DimensionMismatch("{n} samples", "{m} sample weights"); then
//       check_finite's texts; then a negative weight is InvalidInput
//       "sample_weight must be non-negative".
//   extract_classes(y)
//       the distinct labels ascending (NaN-last order, exact equality);
//       fewer than two are InvalidInput "y must contain at least 2 classes".
//   prepare_least_squares(X, y, weights, fit_intercept)
//       for an intercept, the weighted column means and weighted target mean
//       subtracted (plain means without weights; all-zero weights centre on
//       0), then rows scaled by sqrt(w_i) (one weight scales all), so a
//       weight of 2 is the row twice; the means are kept for
//       intercept_from_means.
//   centre_design(X, y, weights, fit_intercept)
//       the same means, y_c and row scales without copying X.
//   prepare_centred_columns(X, y, fit_intercept)
//       the same without weights, laid out column by column for coordinate
//       descent.
//   effective_sample_weights(y, options)
//       the per-sample weights of the iterative classifiers: balanced class
//       weights (class_weight Balanced) times sample_weight, either alone, or
//       none at all; sample_weight passes check_sample_weight (n values, no
//       single weight for all) first.
//   row_major_rows(X)
//       X as contiguous row-major storage: X's own buffer when it already is,
//       else one copy, so the iterative fits stream it with the BLAS.
//   fused_linear_pass(X, w, b, gradient, on_block)
//       one read of X for a smooth loss: by fixed blocks of rows, scores
//       X_b w + b, on_block turns them into residuals and gives the block's
//       loss, then X_b^T r adds to the gradient; large inputs go to the
//       shared pool by block, and blocks are summed in order, so the result
//       never depends on the thread count.
//   check_finite_model(values, n_iter)
//       ConvergenceFailed(n_iter, "the coefficients are not finite") for any
//       NaN or infinity, so an overflowed fit is never returned as a model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/output_buffer.hpp"
#include "ml/linalg/decompositions.hpp"

namespace quorvel::ml::linear {

Result<void, MlError> check_param_range(std::string_view name, double value, std::optional<double> minimum,
                                        std::optional<double> maximum = std::nullopt);

Result<void, MlError> check_fit_inputs(MatrixView x, VectorView y);

Result<void, MlError> check_sample_weight(const std::vector<double>& weights, std::size_t n_samples,
                                          bool allow_single);

Result<std::vector<double>, MlError> extract_classes(VectorView y);

// The centred (and weighted) target and the centre of X, which every
// prepared form of a least-squares problem carries.
struct CentredTarget {
  std::vector<double> y;       // y_c
  std::vector<double> x_mean;  // zeros without an intercept
  double y_mean = 0.0;         // 0.0 without an intercept
};

// The weighted, centred problem of a least-squares fit.
struct PreparedProblem : CentredTarget {
  Matrix x;  // X_c, row-major
};

// Weights must have passed check_sample_weight (n values, or 1).
PreparedProblem prepare_least_squares(MatrixView x, VectorView y, const std::vector<double>* weights,
                                      bool fit_intercept);

// prepare_least_squares' centring and weighting with X left where it is,
// for a solve that reads X's rows through the adjustment: the same means
// and y_c to the last bit, and no copy of X.
struct CentredDesign : CentredTarget {
  std::vector<double> row_scale;  // sqrt(w_i); empty without weights
  linalg::RowAdjustment adjustment() const { return {x_mean, row_scale}; }
};
CentredDesign centre_design(MatrixView x, VectorView y, const std::vector<double>* weights, bool fit_intercept);

// The centred problem without weights, X_c laid out column by column (the
// layout coordinate descent walks) in an uninitialised buffer that the
// kernel may back with huge pages, as numpy does for large arrays: faulting
// in 4 KB pages costs more than filling them. The means are
// prepare_least_squares' to the last bit.
struct PreparedColumns : CentredTarget {
  UninitialisedOutput values{nullptr, nullptr};
  std::size_t rows = 0;
  std::size_t cols = 0;
  MatrixView x() const;  // X_c, rows x cols, column-major
};
PreparedColumns prepare_centred_columns(MatrixView x, VectorView y, bool fit_intercept);

// y_mean - x_mean . coef with an intercept, else exactly 0.0.
double intercept_from_means(const CentredTarget& problem, std::span<const double> coef, bool fit_intercept);

Result<std::optional<std::vector<double>>, MlError> effective_sample_weights(VectorView y,
                                                                            const FitOptions& options);

// Movable, not copyable: `data` may point into `copy`.
struct RowMajorRows {
  Matrix copy;
  const double* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  RowMajorRows() = default;
  RowMajorRows(RowMajorRows&&) = default;
  RowMajorRows& operator=(RowMajorRows&&) = default;
  MatrixView view() const;
};
RowMajorRows row_major_rows(MatrixView x);

// X contiguous row-major with w.size() columns; gradient gets X^T r.
struct FusedPassSums {
  double loss = 0.0;
  double residual_sum = 0.0;
};
FusedPassSums fused_linear_pass(MatrixView x, std::size_t rows, std::span<const double> w, double intercept,
                                std::span<double> gradient,
                                const std::function<double(std::size_t first, std::span<double> scores)>& on_block);

Result<void, MlError> check_finite_model(std::span<const double> values, std::uint64_t n_iter);

}  // namespace quorvel::ml::linear
