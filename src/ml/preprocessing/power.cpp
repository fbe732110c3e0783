#include "ml/preprocessing/power.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "ml/core/checks.hpp"
#include "ml/preprocessing/column_kernels.hpp"
#include "ml/preprocessing/dyn_forms.hpp"

namespace quorvel::ml::preprocessing {

double box_cox(double x, double lambda) noexcept {
  if (std::fabs(lambda) < 1e-10) return std::log(x);
  return (std::pow(x, lambda) - 1.0) / lambda;
}

double yeo_johnson(double x, double lambda) noexcept {
  if (x >= 0.0) {
    if (std::fabs(lambda) < 1e-10) return std::log(x + 1.0);
    return (std::pow(x + 1.0, lambda) - 1.0) / lambda;
  }
  if (std::fabs(lambda - 2.0) < 1e-10) return -std::log(1.0 - x);
  return -(std::pow(1.0 - x, 2.0 - lambda) - 1.0) / (2.0 - lambda);
}

namespace {

double box_cox_log_term(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += std::log(x);
  return s;
}

double yeo_johnson_log_term(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += std::signbit(x) ? -std::log(std::fabs(x) + 1.0) : std::log(std::fabs(x) + 1.0);
  return s;
}

// n / 2 ln var - (λ - 1) * log_term, the transformed values in `scratch`.
template <double (*Kernel)(double, double) noexcept>
double neg_log_likelihood(std::span<const double> v, double lambda, double log_term, std::vector<double>& scratch) {
  const std::size_t n = v.size();
  scratch.resize(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    scratch[i] = Kernel(v[i], lambda);
    sum += scratch[i];
  }
  const double count = static_cast<double>(n);
  const double mean = sum / count;
  double squares = 0.0;
  for (double t : scratch) squares += (t - mean) * (t - mean);
  const double var = squares / count;
  if (var <= 0.0) return std::numeric_limits<double>::infinity();
  return count * 0.5 * std::log(var) - (lambda - 1.0) * log_term;
}

// The grid of the search: λ from `from`, by repeated addition of `step`,
// while at most `to`.
std::vector<double> grid(double from, double to, double step) {
  std::vector<double> out;
  for (double lambda = from; lambda <= to; lambda += step) out.push_back(lambda);
  return out;
}

// The logarithms every λ of one column's search shares, for the screening
// pass: Box-Cox: ln x; Yeo-Johnson: ln(x + 1) for x >= 0, ln(1 - x) below.
struct ColumnLogs {
  std::vector<double> upper;  // the x >= 0 side (every value for Box-Cox)
  std::vector<double> lower;  // the x < 0 side (Yeo-Johnson only)
  double largest = 0;         // the largest |logarithm|
};

ColumnLogs column_logs(std::span<const double> v, bool box) {
  ColumnLogs logs;
  for (double x : v) {
    if (box) {
      logs.upper.push_back(std::log(x));
    } else if (x >= 0.0) {
      logs.upper.push_back(std::log(x + 1.0));
    } else {
      logs.lower.push_back(std::log(1.0 - x));
    }
  }
  for (const auto* side : {&logs.upper, &logs.lower}) {
    for (double l : *side) logs.largest = std::max(logs.largest, std::fabs(l));
  }
  return logs;
}

// A screening value of the negative log-likelihood and a bound on how far it
// can be from the exact one; absent when the screen cannot stand in (an
// exponent out of its range, or no finite value).
struct Screened {
  double value = 0;
  double bound = 0;
};

std::optional<Screened> screen(const ColumnLogs& logs, double lambda, bool box, double log_term,
                               std::vector<double>& scratch) {
  const std::size_t n = logs.upper.size() + logs.lower.size();
  const double upper_exponent = lambda, lower_exponent = 2.0 - lambda;
  if (logs.largest * std::max(std::fabs(upper_exponent), std::fabs(lower_exponent)) > 700.0) return std::nullopt;
  scratch.resize(n);
  double sum = 0, largest = 0;
  auto side = [&](const std::vector<double>& l, double* out, double exponent, bool near, double sign) {
    if (l.empty()) return;
    if (near) {  // the logarithm branch of the kernels
      for (std::size_t i = 0; i < l.size(); ++i) {
        out[i] = sign * l[i];
        sum += out[i];
        largest = std::max(largest, std::fabs(out[i]));
      }
      return;
    }
    const auto s = detail::exp_minus_one_scaled(l.data(), l.size(), exponent, sign / exponent, out);
    sum += s.sum;
    largest = std::max(largest, s.largest);
  };
  side(logs.upper, scratch.data(), upper_exponent, std::fabs(lambda) < 1e-10, 1.0);
  if (!box) side(logs.lower, scratch.data() + logs.upper.size(), lower_exponent, std::fabs(lambda - 2.0) < 1e-10, -1.0);
  const double count = static_cast<double>(n);
  const double mean = sum / count;
  const double var = detail::centred_squares(scratch.data(), n, mean) / count;
  if (!(var > 0.0) || !std::isfinite(var)) return std::nullopt;
  const double spread = count * 0.5 * std::log(var);
  const double tilt = (lambda - 1.0) * log_term;
  const double value = spread - tilt;
  if (!std::isfinite(value)) return std::nullopt;
  // Each screened value t differs from the kernel's by a few units in the
  // last place of e^(λ l) / |λ| = |t + 1 / λ| (at most `largest` + 1 / |λ|);
  // that moves the variance by at most 2 · that / deviation of it, relative,
  // and n / 2 ln var by n times that over the deviation. The sums of either
  // side, in their different orders, add at most n ε of the variance each
  // (n² ε to the value), and the two terms their own rounding. The bound
  // takes the first ten times over.
  double inverse = 0;
  if (!logs.upper.empty() && std::fabs(lambda) >= 1e-10) inverse = 1.0 / std::fabs(upper_exponent);
  if (!box && !logs.lower.empty() && std::fabs(lambda - 2.0) >= 1e-10) {
    inverse = std::max(inverse, 1.0 / std::fabs(lower_exponent));
  }
  const double bound = 1e-14 * count * ((largest + inverse) / std::sqrt(var) + 1.0) + 2.3e-16 * count * count +
                       1e-13 * (std::fabs(spread) + std::fabs(tilt));
  return Screened{value, bound};
}

// One stage of the search over `points`, continuing from best / best_lambda
// by the rule: a point wins only when its exact value is strictly smaller.
// Every point is first screened; only points whose screened value lies
// within the two error bounds of the screened minimum can be the exact
// minimum (or tie with it), and only they are evaluated with the kernels,
// in grid order, so the winner is the one the full exact stage would pick.
// A stage whose screen cannot stand in for some point is evaluated whole.
template <double (*Kernel)(double, double) noexcept>
void search_stage(std::span<const double> v, const ColumnLogs& logs, bool box, double log_term,
                  const std::vector<double>& points, double& best, double& best_lambda, std::vector<double>& scratch) {
  auto consider = [&](double lambda) {
    const double value = neg_log_likelihood<Kernel>(v, lambda, log_term, scratch);
    if (value < best) {  // NaN never wins; ties keep the earlier point
      best = value;
      best_lambda = lambda;
    }
  };
  std::vector<Screened> screened;
  screened.reserve(points.size());
  for (double lambda : points) {
    const auto s = screen(logs, lambda, box, log_term, scratch);
    if (!s) {
      for (double p : points) consider(p);
      return;
    }
    screened.push_back(*s);
  }
  std::size_t low = 0;
  for (std::size_t k = 1; k < screened.size(); ++k) {
    if (screened[k].value < screened[low].value) low = k;
  }
  const double reach = screened[low].value + screened[low].bound;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (screened[k].value - screened[k].bound <= reach) consider(points[k]);
  }
}

template <double (*Kernel)(double, double) noexcept>
double best_lambda(std::span<const double> v, double log_term, bool box) {
  std::vector<double> scratch;
  const ColumnLogs logs = column_logs(v, box);
  double best = std::numeric_limits<double>::infinity(), best_lambda = 1.0;
  search_stage<Kernel>(v, logs, box, log_term, grid(-5.0, 5.0, 0.1), best, best_lambda, scratch);
  const double from = best_lambda - 0.1, to = best_lambda + 0.1;
  search_stage<Kernel>(v, logs, box, log_term, grid(from, to, 0.01), best, best_lambda, scratch);
  return best_lambda;
}

}  // namespace

double box_cox_neg_log_likelihood(std::span<const double> values, double lambda) {
  std::vector<double> scratch;
  return neg_log_likelihood<box_cox>(values, lambda, box_cox_log_term(values), scratch);
}

double yeo_johnson_neg_log_likelihood(std::span<const double> values, double lambda) {
  std::vector<double> scratch;
  return neg_log_likelihood<yeo_johnson>(values, lambda, yeo_johnson_log_term(values), scratch);
}

namespace {

// x with each column's power transform, row-major.
Matrix power_transformed(MatrixView x, const std::vector<double>& lambdas, PowerMethod method) {
  Matrix out = Matrix(x.rows(), x.cols());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      out(i, j) = method == PowerMethod::BoxCox ? box_cox(x(i, j), lambdas[j]) : yeo_johnson(x(i, j), lambdas[j]);
    }
  }
  return out;
}

}  // namespace

Result<FittedPowerTransformer, MlError> PowerTransformer::fit(MatrixView x) const {
  QV_TRY(check_finite(x));
  const bool box = params_.method == PowerMethod::BoxCox;
  if (box) {
    for (std::size_t i = 0; i < x.rows(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) {
        if (x(i, j) <= 0.0) return Err(MlError::invalid_input("Box-Cox requires strictly positive values"));
      }
    }
  }
  if (params_.standardize && x.rows() == 0) return Err(MlError::invalid_input("X has 0 samples"));
  const std::size_t n = x.rows(), c = x.cols();
  std::vector<double> lambdas(c, 0.0), means(c, 0.0), scales(c, 1.0);
  std::vector<double> column(n);
  for (std::size_t j = 0; j < c; ++j) {
    for (std::size_t i = 0; i < n; ++i) column[i] = x(i, j);
    lambdas[j] = box ? best_lambda<box_cox>(column, box_cox_log_term(column), true)
                     : best_lambda<yeo_johnson>(column, yeo_johnson_log_term(column), false);
  }
  if (params_.standardize && c != 0) {
    const Matrix t = power_transformed(x, lambdas, params_.method);
    std::vector<double> m(c, 0.0), s(c, 0.0);
    detail::add_column_sums(t.values().data(), n, c, means.data());
    detail::variance_update(t.values().data(), n, c, m.data(), s.data());
    for (std::size_t j = 0; j < c; ++j) {
      means[j] /= static_cast<double>(n);
      scales[j] = std::sqrt(s[j] / static_cast<double>(n));
      if (scales[j] == 0.0) scales[j] = 1.0;
    }
  }
  return FittedPowerTransformer(std::move(lambdas), std::move(means), std::move(scales), params_);
}

Result<FitTransformed<FittedPowerTransformer>, MlError> PowerTransformer::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedPowerTransformer fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedPowerTransformer>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedPowerTransformer::transform(MatrixView x) const {
  QV_TRY(detail::check_features(n_features(), x.cols()));
  Matrix out = power_transformed(x, lambdas_, params_.method);
  if (params_.standardize && out.size() != 0) {
    detail::subtract_divide(out.values().data(), out.rows(), out.cols(), means_.data(), scales_.data(),
                            out.values().data());
  }
  return out;
}

QV_ML_DEFINE_SLOTS(PowerTransformer, FittedPowerTransformer, detail::Names::Kept)

}  // namespace quorvel::ml::preprocessing
