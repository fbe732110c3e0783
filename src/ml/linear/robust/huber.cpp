/*
 * Fits a linear model by alternating between residuals and a weighted ridge solve, so that rows
 * far from the current fit pull less on the next one. Each pass reads the coefficients and
 * intercept the pass before left in `out`, derives a scale and row weights from them, then
 * overwrites them. The outlier flags come last because they need the final coefficients.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linalg/solvers.hpp"
#include "ml/linear/normal_equations.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/predict.hpp"
#include "ml/linear/robust/robust.hpp"
#include "ml/linear/robust/robust_support.hpp"

namespace quorvel::ml::linear {
namespace {

constexpr double kMadToSigma = 0.6745;
constexpr double kScaleFloor = 1e-10;

Result<void, MlError> check_huber_params(const HuberRegressorParams& p) {
  QV_TRY(check_not_nan("epsilon", p.epsilon));
  if (!(p.epsilon > 1.0)) return Err(MlError::invalid_parameter("epsilon", "must be > 1.0"));
  QV_TRY(check_not_nan("alpha", p.alpha));
  return check_not_nan("tol", p.tol);
}

// y - (X coef + intercept), through the pooled linear predict.
Result<std::vector<double>, MlError> residuals_of(MatrixView x, VectorView y, const std::vector<double>& coef,
                                                  double intercept) {
  QV_TRY_ASSIGN(std::vector<double> r, linear_predict(x, coef, intercept));
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = y[i] - r[i];
  return r;
}

}  // namespace

Result<FittedHuberRegressor, MlError> fit_huber(const HuberRegressorParams& params, MatrixView x, VectorView y,
                                               const FitOptions& options) {
  QV_TRY_ASSIGN(const std::uint64_t max_iter,
                robust_detail::open_fit(x, y, "max_iter", params.max_iter, options));
  QV_TRY(check_huber_params(params));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();

  FittedHuberRegressor out;
  out.coef.assign(p, 0.0);
  if (params.fit_intercept) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += y[i];
    out.intercept = sum / static_cast<double>(n);
  }
  out.n_features = p;

  std::vector<double> weights(n);
  std::vector<double> magnitudes(n);
  while (out.n_iter < max_iter) {
    QV_TRY_ASSIGN(const std::vector<double> r, residuals_of(x, y, out.coef, out.intercept));
    for (std::size_t i = 0; i < n; ++i) magnitudes[i] = std::fabs(r[i]);
    // upper_middle reorders its argument, so it gets `magnitudes` and not `r`, whose row order the
    // weights below rely on. A middle magnitude of 1.349 gives a scale of 2.0; the floor keeps the
    // divisions by the scale defined when the middle residual is zero.
    out.scale = std::max(robust_detail::upper_middle(magnitudes) / kMadToSigma, kScaleFloor);
    for (std::size_t i = 0; i < n; ++i) {
      const double z = std::fabs(r[i]) / out.scale;
      // With epsilon 1.5 a row at z = 3 gets weight 0.5. The two branches meet at z = epsilon,
      // where the quotient is 1.
      weights[i] = z <= params.epsilon ? 1.0 : params.epsilon / z;
    }
    PreparedProblem problem = prepare_least_squares(x, y, &weights, params.fit_intercept);
    NormalEquations normal = normal_equations(problem.x, problem.y);
    // Only the coefficients are penalised; the intercept has no row in this matrix and is
    // recovered from the means after the solve.
    for (std::size_t j = 0; j < p; ++j) normal.gram(j, j) += params.alpha;
    std::vector<double> c;
    if (p > 0) {
      QV_TRY_ASSIGN(const Matrix solved, linalg::solve(normal.gram, *MatrixView::row_major(normal.xty, p, 1)));
      c.assign(solved.values().begin(), solved.values().end());
    }
    double change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double d = std::fabs(c[j] - out.coef[j]);
      if (d > change) change = d;  // a NaN difference is passed over
    }
    out.intercept = intercept_from_means(problem, c, params.fit_intercept);
    out.coef = std::move(c);
    ++out.n_iter;
    if (change < params.tol) break;
  }
  // NaN differences do not raise `change`, so the loop can end on a NaN model; this check turns
  // that into an error.
  QV_TRY(check_finite_model(out.coef, out.n_iter));
  QV_TRY(check_finite_model(std::span<const double>(&out.intercept, 1), out.n_iter));

  // The residuals here are those of the final model, while `out.scale` was measured at the start
  // of the last pass.
  QV_TRY_ASSIGN(const std::vector<double> r, residuals_of(x, y, out.coef, out.intercept));
  out.outliers.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.outliers[i] = std::fabs(r[i]) / out.scale > params.epsilon;
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedHuberRegressor& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}

}  // namespace quorvel::ml::linear
