// The regression metrics and the length check every element-wise metric
// shares. Below d_i = y_true_i - y_pred_i and n the common length.
//
//   mean_squared_error            sum d^2 / n
//   root_mean_squared_error       its square root
//   mean_absolute_error           sum |d| / n
//   median_absolute_error         the median of |d| (refuses NaN)
//   max_error                     the largest |d|, from 0.0; a NaN difference
//                                 (inf - inf) is skipped (refuses NaN input)
//   mean_squared_log_error        sum (ln(1 + t) - ln(1 + p))^2 / n; the first pair
//                                 with t < 0 gives InvalidInput "mean_squared_log_error
//                                 requires non-negative y_true values", else with p < 0
//                                 "... y_pred values" (-0.0 passes)
//   mean_absolute_percentage_error  sum c / n, c = 0 where |t| < 1e-15, else |d / t|
//                                 (a fraction, not a percentage)
//   r2_score                      1 - SS_res / SS_tot; 0.0 when SS_tot is 0.0
//   explained_variance_score      1 - var(d) / var(t), population variances; 0.0 when
//                                 var(t) is 0.0
#pragma once

#include <cstddef>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::metrics {

// a = length of y_true, b = length of y_pred: a != b gives DimensionMismatch
// ("y_true has {a} elements", "y_pred has {b} elements"), which wins over
// emptiness; a = b = 0 gives InvalidInput "y_true is empty".
Result<void, MlError> check_metric_lengths(std::size_t a, std::size_t b);

Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> median_absolute_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> max_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> mean_squared_log_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> mean_absolute_percentage_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> r2_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> explained_variance_score(VectorView y_true, VectorView y_pred);

}  // namespace quorvel::ml::metrics
