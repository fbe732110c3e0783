/*
 * Scores predictions against true values with one free function per metric, and keeps no state
 * between calls. Every metric first passes both lengths through check_metric_lengths,
 * root_mean_squared_error by way of mean_squared_error, so the loops can index both views with one
 * counter and no average divides by zero rows. The median and the maximum also refuse NaN input,
 * because they rest on comparisons; the other metrics make no such check.
 */
#include "ml/metrics/regression.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/stable_sort.hpp"

namespace quorvel::ml::metrics {

Result<void, MlError> check_metric_lengths(std::size_t a, std::size_t b) {
  if (a != b) {
    return Err(MlError::dimension_mismatch("y_true has " + std::to_string(a) + " elements",
                                           "y_pred has " + std::to_string(b) + " elements"));
  }
  // The lengths are equal here, so testing one of them covers both.
  if (a == 0) return Err(MlError::invalid_input("y_true is empty"));
  return {};
}

namespace {

double sum_squared_differences(VectorView t, VectorView p) {
  double s = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double d = t[i] - p[i];
    s += d * d;
  }
  return s;
}

// Needs a non-empty view, since zero elements would give 0 / 0; callers run the length check
// first.
double mean(VectorView v) {
  double s = 0;
  for (std::size_t i = 0; i < v.size(); ++i) s += v[i];
  return s / static_cast<double>(v.size());
}

Result<void, MlError> check_both_no_nan(VectorView t, VectorView p) {
  // When both vectors hold a NaN, the error comes from y_true.
  QV_TRY(check_no_nan(t));
  return check_no_nan(p);
}

}  // namespace

Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  return sum_squared_differences(y_true, y_pred) / static_cast<double>(y_true.size());
}

Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred) {
  QV_TRY_ASSIGN(const double mse, mean_squared_error(y_true, y_pred));
  return std::sqrt(mse);
}

Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  double s = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) s += std::fabs(y_true[i] - y_pred[i]);
  return s / static_cast<double>(y_true.size());
}

Result<double, MlError> median_absolute_error(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  // A NaN compares false both ways under a < b, which would leave the sort without a consistent
  // order.
  QV_TRY(check_both_no_nan(y_true, y_pred));
  const std::size_t n = y_true.size();
  std::vector<double> e(n);
  for (std::size_t i = 0; i < n; ++i) e[i] = std::fabs(y_true[i] - y_pred[i]);
  detail::stable_sort(e, [](double a, double b) { return a < b; });
  // Five errors take e[2]; the four sorted errors 1, 2, 4, 9 average e[1] and e[2] to 3.
  if (n % 2 == 1) return e[n / 2];
  return (e[n / 2 - 1] + e[n / 2]) * 0.5;
}

Result<double, MlError> max_error(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  QV_TRY(check_both_no_nan(y_true, y_pred));
  double m = 0.0;
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    const double d = std::fabs(y_true[i] - y_pred[i]);
    if (d > m) m = d;  // a NaN difference (inf - inf) is never larger
  }
  return m;
}

Result<double, MlError> mean_squared_log_error(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  // The sign test covers all pairs before any logarithm is taken. A NaN passes it, as NaN < 0 is
  // false, and reaches the sum.
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    if (y_true[i] < 0) return Err(MlError::invalid_input("mean_squared_log_error requires non-negative y_true values"));
    if (y_pred[i] < 0) return Err(MlError::invalid_input("mean_squared_log_error requires non-negative y_pred values"));
  }
  double s = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    const double d = std::log1p(y_true[i]) - std::log1p(y_pred[i]);
    s += d * d;
  }
  return s / static_cast<double>(y_true.size());
}

Result<double, MlError> mean_absolute_percentage_error(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  double s = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    const double t = y_true[i];
    // The negated test lets a NaN target through, so it shows in the result instead of being
    // skipped. Skipped pairs still count in the divisor: targets 0, 2 with predictions 5, 1 give
    // (0 + 0.5) / 2 = 0.25.
    if (!(std::fabs(t) < 1e-15)) s += std::fabs((t - y_pred[i]) / t);
  }
  return s / static_cast<double>(y_true.size());
}

Result<double, MlError> r2_score(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  const double m = mean(y_true);
  double ss_res = 0;
  double ss_tot = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    const double d = y_true[i] - y_pred[i];
    const double c = y_true[i] - m;
    ss_res += d * d;
    ss_tot += c * c;
  }
  // A constant y_true has no spread to divide by, so even perfect predictions score 0.0 here.
  if (ss_tot == 0.0) return 0.0;
  return 1.0 - ss_res / ss_tot;
}

Result<double, MlError> explained_variance_score(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_metric_lengths(y_true.size(), y_pred.size()));
  const std::size_t n = y_true.size();
  double sum_r = 0;
  for (std::size_t i = 0; i < n; ++i) sum_r += y_true[i] - y_pred[i];
  // Taking out the mean residual makes a constant offset free: targets 1, 2, 3 with predictions 2,
  // 3, 4 score 1.0 here but -0.5 under r2_score.
  const double mean_r = sum_r / static_cast<double>(n);
  const double mean_t = mean(y_true);
  double var_r = 0;
  double var_t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = (y_true[i] - y_pred[i]) - mean_r;
    const double c = y_true[i] - mean_t;
    var_r += r * r;
    var_t += c * c;
  }
  var_r /= static_cast<double>(n);
  var_t /= static_cast<double>(n);
  if (var_t == 0.0) return 0.0;
  return 1.0 - var_r / var_t;
}

}  // namespace quorvel::ml::metrics
