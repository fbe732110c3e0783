#include "ml/linear/numerics.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <oneapi/tbb/parallel_for.h>

#include "common/float_text.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::linear {
namespace {

// Below this many values one thread prepares everything.
constexpr std::size_t kParallelValues = std::size_t{1} << 18;

}  // namespace

Result<void, MlError> check_param_range(std::string_view name, double value, std::optional<double> minimum,
                                        std::optional<double> maximum) {
  if (minimum && value < *minimum) {
    return Err(MlError::invalid_parameter(
        std::string(name), "must be >= " + common::plain_float(*minimum) + ", got " + common::plain_float(value)));
  }
  if (maximum && value > *maximum) {
    return Err(MlError::invalid_parameter(
        std::string(name), "must be <= " + common::plain_float(*maximum) + ", got " + common::plain_float(value)));
  }
  if (std::isinf(value)) return Err(MlError::invalid_parameter(std::string(name), "must not be Inf"));
  if (std::isnan(value)) return Err(MlError::invalid_parameter(std::string(name), "must not be NaN"));
  return {};
}

Result<void, MlError> check_fit_inputs(MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_finite(x));
  return check_target(y);
}

Result<void, MlError> check_sample_weight(const std::vector<double>& weights, std::size_t n_samples,
                                          bool allow_single) {
  if (weights.size() != n_samples && !(allow_single && weights.size() == 1)) {
    return Err(MlError::dimension_mismatch(std::to_string(n_samples) + " samples",
                                           std::to_string(weights.size()) + " sample weights"));
  }
  QV_TRY(check_finite(VectorView(weights).as_row()));
  for (double w : weights) {
    if (w < 0.0) return Err(MlError::invalid_input("sample_weight must be non-negative"));
  }
  return {};
}

Result<std::vector<double>, MlError> extract_classes(VectorView y) {
  std::vector<double> classes = y.to_vector();
  std::stable_sort(classes.begin(), classes.end(), nan_last_less);
  // Exact equality, so labels a rounding apart stay two classes; NaNs
  // (which the fits refuse first) would each stay as one of their own.
  classes.erase(std::unique(classes.begin(), classes.end(), [](double a, double b) { return a == b; }),
                classes.end());
  if (classes.size() < 2) return Err(MlError::invalid_input("y must contain at least 2 classes"));
  return classes;
}

PreparedProblem prepare_least_squares(MatrixView x, VectorView y, const std::vector<double>* weights,
                                      bool fit_intercept) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  PreparedProblem out{Matrix(n, p), std::vector<double>(n), std::vector<double>(p, 0.0), 0.0};
  auto scale = [&](std::size_t i) {
    if (weights == nullptr) return 1.0;
    return std::sqrt(weights->size() == 1 ? (*weights)[0] : (*weights)[i]);
  };
  // One pass writes the scaled rows and sums them; a second subtracts the
  // means. Rows are read in order, so a row-major X streams once.
  double* dst = out.x.values().data();
  const bool contiguous = x.is_contiguous_row_major();
  double y_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = scale(i);
    double* row = dst + i * p;
    if (contiguous) {
      const double* src = x.data() + i * p;
      if (weights == nullptr) {
        std::copy_n(src, p, row);
      } else {
        for (std::size_t j = 0; j < p; ++j) row[j] = src[j] * s;
      }
    } else {
      for (std::size_t j = 0; j < p; ++j) row[j] = x(i, j) * s;
    }
    if (fit_intercept) {
      for (std::size_t j = 0; j < p; ++j) out.x_mean[j] += row[j];
    }
    out.y[i] = y[i] * s;
    y_sum += out.y[i];
  }
  if (!fit_intercept || n == 0) return out;
  // Divided, not multiplied by 1 / n, so that a constant column's mean is
  // exact and its centred values exactly zero.
  const double count = static_cast<double>(n);
  for (double& m : out.x_mean) m /= count;
  out.y_mean = y_sum / count;
  for (std::size_t i = 0; i < n; ++i) {
    double* row = dst + i * p;
    for (std::size_t j = 0; j < p; ++j) row[j] -= out.x_mean[j];
    out.y[i] -= out.y_mean;
  }
  return out;
}

PreparedProblem prepare_centred_columns(MatrixView x, VectorView y, bool fit_intercept) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  PreparedProblem out{Matrix(p, n), y.to_vector(), std::vector<double>(p, 0.0), 0.0};
  if (fit_intercept && n > 0) {
    double y_sum = 0.0;
    for (double v : out.y) y_sum += v;
    out.y_mean = y_sum / static_cast<double>(n);
    for (double& v : out.y) v -= out.y_mean;
  }
  // Each group of columns is summed row after row (as prepare_least_squares
  // sums) and written out on its own, so groups run as pool tasks for a
  // large X without changing a bit of the result. Eight columns are one
  // cache line of a row-major row.
  constexpr std::size_t kGroup = 8;
  double* dst = out.x.values().data();
  auto columns = [&](std::size_t j0, std::size_t j1) {
    if (fit_intercept && n > 0) {
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = j0; j < j1; ++j) out.x_mean[j] += x(i, j);
      }
      for (std::size_t j = j0; j < j1; ++j) out.x_mean[j] /= static_cast<double>(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = j0; j < j1; ++j) dst[j * n + i] = x(i, j) - out.x_mean[j];
    }
  };
  const std::size_t groups = (p + kGroup - 1) / kGroup;
  auto group = [&](std::size_t g) { columns(g * kGroup, std::min(p, (g + 1) * kGroup)); };
  if (groups > 1 && n * p >= kParallelValues) {
    pool().execute([&] { tbb::parallel_for(std::size_t{0}, groups, group); });
  } else {
    for (std::size_t g = 0; g < groups; ++g) group(g);
  }
  return out;
}

double intercept_from_means(const PreparedProblem& problem, std::span<const double> coef, bool fit_intercept) {
  if (!fit_intercept) return 0.0;
  double dot = 0.0;
  for (std::size_t j = 0; j < coef.size(); ++j) dot += problem.x_mean[j] * coef[j];
  return problem.y_mean - dot;
}

}  // namespace quorvel::ml::linear
