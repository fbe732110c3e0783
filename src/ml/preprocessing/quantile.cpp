/*
 * Maps each column through its own empirical distribution, to a uniform scale or on to normal
 * scores. Fitting stores one list of evenly spaced levels shared by all columns and, per column,
 * the data values found at those levels. Transforming looks an entry up among its column's values
 * and interpolates between the neighbouring levels; the normal form then passes that level through
 * the inverse normal function.
 */
#include "ml/preprocessing/quantile.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/preprocessing/dyn_forms.hpp"
#include "ml/preprocessing/percentile.hpp"

namespace quorvel::ml::preprocessing {

// One rational fit in p - 0.5 covers the middle and another in sqrt(-2 ln p) covers both tails. At
// exactly 0 or 1 the tail would divide infinity by infinity and give NaN, so the caller has to
// keep p strictly inside.
double inverse_normal_cdf(double p) noexcept {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  constexpr double low = 0.02425, high = 1.0 - low;
  auto tail = [&](double q) {
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  };
  if (p < low) return tail(std::sqrt(-2.0 * std::log(p)));
  if (p <= high) {
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  }
  // By symmetry the upper tail is the lower one negated.
  return -tail(std::sqrt(-2.0 * std::log(1.0 - p)));
}

Result<FittedQuantileTransformer, MlError> QuantileTransformer::fit(MatrixView x) const {
  QV_TRY_ASSIGN(const auto levels, check_count<std::size_t>("n_quantiles", params_.n_quantiles, 1));
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t m = std::min(levels, n);
  std::vector<double> references(m);
  const double step = m >= 2 ? 1.0 / static_cast<double>(m - 1) : 0.0;
  for (std::size_t k = 0; k < m; ++k) references[k] = static_cast<double>(k) * step;
  // Sized even when there are no rows, because the fitted column count is read from this vector's
  // length.
  std::vector<std::vector<double>> quantiles(x.cols());
  if (m != 0) {
    const double last = static_cast<double>(n - 1);
    std::vector<double> positions(m);
    // With 1000 quantiles asked for and 5 rows, m is 5, the levels are 0, 0.25, 0.5, 0.75 and 1,
    // and the positions 0 to 4 pick out every sorted value.
    for (std::size_t k = 0; k < m; ++k) positions[k] = references[k] * last;
    // The values sorting would put at those positions, by selection.
    std::vector<std::vector<double>> columns = detail::columns_of(x);
    for (std::size_t j = 0; j < x.cols(); ++j) {
      quantiles[j] = detail::values_at_positions(columns[j], positions);
      // Gives the column's memory back at once; clear() would keep the capacity.
      std::vector<double>().swap(columns[j]);
    }
  }
  return FittedQuantileTransformer(std::move(quantiles), std::move(references), params_.output_distribution);
}

Result<FitTransformed<FittedQuantileTransformer>, MlError> QuantileTransformer::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedQuantileTransformer fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedQuantileTransformer>{std::move(fitted), std::move(out)};
}

namespace {

double uniform_value(double x, const std::vector<double>& q, const std::vector<double>& r) {
  const std::size_t m = q.size();
  if (m == 0) return 0.5;
  if (std::isnan(x)) return x;
  if (x <= q[0]) return r[0];
  if (x >= q[m - 1]) return r[m - 1];
  std::size_t lo = 0, hi = m - 1;
  // Keeps q[lo] <= x < q[hi], so among equal quantiles it settles on the last: for x = 2 in {1, 2,
  // 2, 3} lo ends at 2.
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    const bool right = x >= q[mid];
    lo = right ? mid : lo;
    hi = right ? hi : mid;
  }
  const double span = q[hi] - q[lo];
  if (std::fabs(span) < 2.220446049250313e-16) return (r[lo] + r[hi]) / 2.0;
  // With quantiles 10 and 20 at levels 0.5 and 0.75, x = 14 gives 0.5 + 0.25 * 4 / 10 = 0.6.
  return r[lo] + (r[hi] - r[lo]) * (x - q[lo]) / span;
}

}  // namespace

Result<Matrix, MlError> FittedQuantileTransformer::transform(MatrixView x) const {
  QV_TRY(detail::check_features(n_features(), x.cols()));
  Matrix out = Matrix(x.rows(), x.cols());
  // Row by row: every column's quantiles together stay in cache.
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      double u = uniform_value(x(i, j), quantiles_[j], references_);
      if (output_ == QuantileOutput::Normal && !std::isnan(u)) {
        u = inverse_normal_cdf(std::clamp(u, 1e-7, 0.9999999));
      }
      out(i, j) = u;
    }
  }
  return out;
}

QV_ML_DEFINE_SLOTS(QuantileTransformer, FittedQuantileTransformer, detail::Names::Kept)

}  // namespace quorvel::ml::preprocessing
