#include "ml/preprocessing/power.hpp"

#include <cmath>
#include <limits>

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

template <double (*Kernel)(double, double) noexcept>
double best_lambda(std::span<const double> v, double log_term) {
  std::vector<double> scratch;
  double best = std::numeric_limits<double>::infinity(), best_lambda = 1.0;
  auto consider = [&](double lambda) {
    const double value = neg_log_likelihood<Kernel>(v, lambda, log_term, scratch);
    if (value < best) {  // NaN never wins; ties keep the earlier point
      best = value;
      best_lambda = lambda;
    }
  };
  for (double lambda = -5.0; lambda <= 5.0; lambda += 0.1) consider(lambda);
  const double from = best_lambda - 0.1, to = best_lambda + 0.1;
  for (double lambda = from; lambda <= to; lambda += 0.01) consider(lambda);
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
  Matrix out(x.rows(), x.cols());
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
    lambdas[j] = box ? best_lambda<box_cox>(column, box_cox_log_term(column))
                     : best_lambda<yeo_johnson>(column, yeo_johnson_log_term(column));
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
