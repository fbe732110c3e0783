/*
 * Fits a generalised linear model with a log link by handing a loss and its gradient to L-BFGS,
 * and predicts with the same mean function. For each trial vector the optimiser calls
 * tweedie_loss_and_gradient, which turns linear predictors into means, then into deviances and
 * residuals, in one pass over the rows. The parameter vector holds the coefficients first and the
 * intercept, if there is one, last. The loss and the residual must select the same branch for a
 * power, or the line search would follow a gradient of another function.
 */
#include "ml/linear/glm.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/predict.hpp"
#include "ml/optim/lbfgs.hpp"

namespace quorvel::ml::linear {
namespace {

constexpr double kEtaBound = 30.0;
// This lies below exp(-30), about 9.4e-14, the least value mean_of gives, so the floor only acts
// for direct callers of tweedie_deviance.
constexpr double kMuFloor = 1e-15;
constexpr double kPowerMatch = 1e-12;

double mean_of(double eta) { return std::exp(std::clamp(eta, -kEtaBound, kEtaBound)); }

// d f / d eta_i times 2 / s_i: mu^(2-p) - y mu^(1-p), the exact powers
// taken directly at the three named branches.
double residual(double power, double y, double mu) {
  // The log link contributes a factor mu, so even the squared error has mu * (mu - y) here and not
  // mu - y. With y 3 and mu 2 it gives -2, and the negative sign drives eta up.
  if (std::fabs(power) < kPowerMatch) return mu * mu - y * mu;
  if (std::fabs(power - 1.0) < kPowerMatch) return mu - y;
  if (std::fabs(power - 2.0) < kPowerMatch) return 1.0 - y / mu;
  return std::pow(mu, 2.0 - power) - y * std::pow(mu, 1.0 - power);
}

}  // namespace

double tweedie_deviance(double power, double y, double mu) noexcept {
  mu = std::max(mu, kMuFloor);
  if (std::fabs(power) < kPowerMatch) return (y - mu) * (y - mu);
  if (std::fabs(power - 1.0) < kPowerMatch) return y > 0.0 ? 2.0 * (y * std::log(y / mu) - y + mu) : 2.0 * mu;
  if (std::fabs(power - 2.0) < kPowerMatch) {
    return y > 0.0 ? 2.0 * ((y - mu) / mu - std::log(y / mu)) : -2.0 * std::log(mu);
  }
  // Both divisors are non-zero here, since powers within 1e-12 of 1 and 2 have already returned.
  const double two_minus = 2.0 - power;
  const double one_minus = 1.0 - power;
  // A zero target keeps only the mu term, which avoids raising 0 to a negative exponent when the
  // power exceeds 2. Power 1.5 with mu 4 gives 2 * 2 / 0.5 = 8.
  if (!(y > 0.0)) return 2.0 * std::pow(mu, two_minus) / two_minus;
  // The three terms cancel at mu = y. For power 1.5, y 1 and mu 4 they are -4, +1 and +4, so the
  // deviance is 2.
  return 2.0 * (std::pow(y, two_minus) / (one_minus * two_minus) - y * std::pow(mu, one_minus) / one_minus +
                std::pow(mu, two_minus) / two_minus);
}

double tweedie_loss_and_gradient(MatrixView x, VectorView y, const std::vector<double>* weights, double power,
                                 double alpha, bool fit_intercept, std::span<const double> w,
                                 std::span<double> gradient) {
  const std::size_t n = y.size();
  const std::size_t p = x.cols();
  const double b = fit_intercept ? w[p] : 0.0;
  const std::span<const double> coef = w.first(p);
  const FusedPassSums sums = fused_linear_pass(x, n, coef, b, gradient, [&](std::size_t first, std::span<double> eta) {
    double deviance = 0.0;
    for (std::size_t k = 0; k < eta.size(); ++k) {
      // The pass hands over eta in blocks, so the block's first row must be added to reach the
      // right target and weight.
      const std::size_t i = first + k;
      const double s = weights == nullptr ? 1.0 : (*weights)[i];
      const double mu = mean_of(eta[k]);
      deviance += s * tweedie_deviance(power, y[i], mu);
      // The residual replaces eta in place, and the pass uses it for the gradient and
      // residual_sum. The mean must be taken before this write.
      eta[k] = s * residual(power, y[i], mu);
    }
    return deviance;
  });
  const double count = static_cast<double>(n);
  double penalty = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    // The entry arrives as a plain sum over rows. The 2 in the deviance's derivative cancels the 2
    // in the loss divisor 2n, so the division here is by n alone.
    gradient[j] = gradient[j] / count + alpha * coef[j];
    penalty += coef[j] * coef[j];
  }
  if (fit_intercept) gradient[p] = sums.residual_sum / count;
  return sums.loss / (2.0 * count) + 0.5 * alpha * penalty;
}

TweedieRegressorParams as_tweedie(const PowerRegressorParams& params, double power) {
  TweedieRegressorParams out;
  out.power = power;
  out.alpha = params.alpha;
  out.max_iter = params.max_iter;
  out.tol = params.tol;
  out.fit_intercept = params.fit_intercept;
  return out;
}

Result<FittedGeneralizedLinearRegressor, MlError> fit_tweedie(const TweedieRegressorParams& params, MatrixView x,
                                                              VectorView y, const FitOptions& options) {
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY_ASSIGN(const auto max_iter, check_count<std::uint64_t>("max_iter", params.max_iter, 0));
  // A NaN power would make the comparison below false and skip the target check, so it is refused
  // first.
  QV_TRY(check_not_nan("power", params.power));
  if (params.power >= 1.0) {
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (y[i] < 0.0) {
        return Err(MlError::invalid_input("y must be non-negative for Poisson/Gamma/Tweedie with power >= 1"));
      }
    }
  }
  QV_TRY(check_not_nan("alpha", params.alpha));
  QV_TRY(check_not_nan("tol", params.tol));
  const std::vector<double>* weights = nullptr;
  if (options.sample_weight) {
    QV_TRY(check_sample_weight(*options.sample_weight, x.rows(), /*allow_single=*/false));
    // Borrowed from the caller's options, not copied; the optimiser reads it during this call
    // only.
    weights = &*options.sample_weight;
  }
  const std::size_t p = x.cols();
  const RowMajorRows rows = row_major_rows(x);
  // The view may point into rows, so rows must stay in scope until the optimiser returns.
  const MatrixView design = rows.view();
  const std::vector<double> targets = y.to_vector();
  const optim::LbfgsResult solved = optim::lbfgs_minimize(
      [&](std::span<const double> w, std::span<double> g) {
        return tweedie_loss_and_gradient(design, targets, weights, params.power, params.alpha, params.fit_intercept,
                                         w, g);
      },
      p + (params.fit_intercept ? 1 : 0), max_iter, params.tol);
  QV_TRY(check_finite_model(solved.params, solved.n_iter));
  FittedGeneralizedLinearRegressor out;
  out.coef.assign(solved.params.begin(), solved.params.begin() + static_cast<std::ptrdiff_t>(p));
  out.intercept = params.fit_intercept ? solved.params[p] : 0.0;
  out.n_iter = solved.n_iter;
  out.n_features = p;
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedGeneralizedLinearRegressor& model, MatrixView x) {
  QV_TRY_ASSIGN(std::vector<double> eta, linear_predict(x, model.coef, model.intercept));
  for (double& v : eta) v = mean_of(v);
  return eta;
}

}  // namespace quorvel::ml::linear
