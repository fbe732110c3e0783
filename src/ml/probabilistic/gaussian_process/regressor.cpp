/*
 * Fits a Gaussian process by centring the targets, optionally searching for better kernel
 * parameters, then factoring the training covariance and solving for one coefficient per training
 * row. The search scores each trial by the log marginal likelihood, which uses the same
 * covariance, factorisation and solve as the final fit, so both judge the same model. All
 * searching happens on logs of the parameters, and the kernel rebuilds itself from them.
 * Prediction needs only the kernel, the training rows, the coefficients and the target mean.
 */
#include "ml/probabilistic/gaussian_process/regressor.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/solvers.hpp"

namespace quorvel::ml::probabilistic {
namespace {

constexpr double kLn2Pi = 1.8378770664093453;
constexpr double kGolden = 0.6180339887498949;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// K(X, X) + alpha on the diagonal, X against itself so White leaves add
// their noise.
Matrix training_covariance(const GpKernel& kernel, MatrixView x, double alpha) {
  Matrix k = kernel.evaluate(x, x);
  for (std::size_t i = 0; i < k.rows(); ++i) k(i, i) += alpha;
  return k;
}

// Solves L L' a = b by the two substitutions.
std::vector<double> solve_factored(const Matrix& l, std::span<const double> b) {
  // z starts as b and is overwritten in place: entries before i are already solved, later ones
  // still hold b. For L = [[2, 0], [1, 3]] and b = (4, 11), the forward pass gives z = (2, 3) and
  // the backward pass (0.5, 1).
  const std::size_t n = l.rows();
  std::vector<double> z(b.begin(), b.end());
  for (std::size_t i = 0; i < n; ++i) {
    double s = z[i];
    for (std::size_t k = 0; k < i; ++k) s -= l(i, k) * z[k];
    z[i] = s / l(i, i);
  }
  // Runs from the last row up and reads l(k, i), the transpose of L. The decrement inside the test
  // lets the unsigned index reach 0 without wrapping.
  for (std::size_t i = n; i-- > 0;) {
    double s = z[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l(k, i) * z[k];
    z[i] = s / l(i, i);
  }
  return z;
}

// Turns a failed factorisation into a score that loses every strict comparison, so the search
// steps past bad parameters instead of stopping.
double likelihood_or_minus_inf(double alpha, const GpKernel& kernel, MatrixView x, std::span<const double> yc) {
  auto value = log_marginal_likelihood(alpha, kernel, x, yc);
  return value.ok() ? *value : kNegInf;
}

}  // namespace

Result<Matrix, MlError> cholesky(const Matrix& a) { return linalg::cholesky(a); }

Result<double, MlError> log_marginal_likelihood(double alpha, const GpKernel& kernel, MatrixView x,
                                                std::span<const double> yc) {
  QV_TRY_ASSIGN(const Matrix l, cholesky(training_covariance(kernel, x, alpha)));
  const std::vector<double> a = solve_factored(l, yc);
  double fit = 0.0;
  for (std::size_t i = 0; i < yc.size(); ++i) fit += yc[i] * a[i];
  // The determinant is the product of the squared L_ii, so this sum is already half its log and
  // takes no 0.5 below. Diagonal entries 2 and 3 give ln 6, half of ln 36.
  double log_det = 0.0;
  for (std::size_t i = 0; i < l.rows(); ++i) log_det += std::log(l(i, i));
  return -0.5 * fit - log_det - static_cast<double>(yc.size()) / 2.0 * kLn2Pi;
}

std::vector<double> optimize_theta(double alpha, const GpKernel& kernel, MatrixView x, std::span<const double> yc,
                                   std::vector<double> start) {
  std::vector<double> theta = std::move(start);
  // Scores theta with only coordinate h replaced. It reads the current theta, so coordinates
  // updated earlier in the sweep count at once.
  auto at = [&](std::size_t h, double v) {
    std::vector<double> trial = theta;
    trial[h] = v;
    auto rebuilt = kernel.with_theta(trial);
    return rebuilt.ok() ? likelihood_or_minus_inf(alpha, *rebuilt, x, yc) : kNegInf;
  };
  for (int sweep = 0; sweep < 20; ++sweep) {
    const std::vector<double> prev = theta;
    for (std::size_t h = 0; h < theta.size(); ++h) {
      // The bracket is 2 either side in log space, a factor of about 7.4 each way in the parameter
      // itself. Later sweeps recentre it, so the total move can be larger.
      double lo = theta[h] - 2.0;
      double hi = theta[h] + 2.0;
      for (int step = 0; step < 20; ++step) {
        // Each step keeps 0.618 of the bracket, so 20 steps shrink its width from 4 to about
        // 0.00026. From [-2, 2] the first probes are -0.472 and 0.472. Both are scored anew each
        // step, and each score costs an n x n factorisation.
        const double delta = (hi - lo) * kGolden;
        const double x1 = hi - delta;
        const double x2 = lo + delta;
        // A tie, including two failed trials at -inf, cuts the upper end.
        if (at(h, x2) > at(h, x1)) {
          lo = x1;
        } else {
          hi = x2;
        }
      }
      theta[h] = (lo + hi) / 2.0;
    }
    double moved = 0.0;
    for (std::size_t h = 0; h < theta.size(); ++h) moved += (theta[h] - prev[h]) * (theta[h] - prev[h]);
    // Ends early once a whole sweep moves theta by less than this Euclidean distance.
    if (std::sqrt(moved) < 1e-5) break;
  }
  return theta;
}

Result<FittedGaussianProcessRegressor, MlError> fit_gaussian_process(const GaussianProcessParams& params,
                                                                     MatrixView x, VectorView y) {
  QV_TRY(check_finite(x));
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY(check_not_nan("alpha", params.alpha));
  if (params.alpha < 0.0) return Err(MlError::invalid_parameter("alpha", "must be >= 0"));
  QV_TRY_ASSIGN(const std::uint64_t restarts,
                check_count<std::uint64_t>("n_restarts_optimizer", params.n_restarts_optimizer, 0));
  const std::size_t n = x.rows();
  // Comes before any n x n covariance is built.
  QV_TRY(check_dense_size(n, n));

  FittedGaussianProcessRegressor m;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += y[i];
  // The kernel model has no mean term of its own, so the mean is removed here and predict adds it
  // back.
  m.y_mean = sum / static_cast<double>(n);
  std::vector<double> yc(n);
  for (std::size_t i = 0; i < n; ++i) yc[i] = y[i] - m.y_mean;

  m.kernel = params.kernel;
  if (params.optimize_hyperparameters) {
    const std::vector<double> theta0 = params.kernel.theta();
    const std::size_t p = theta0.size();
    MlRng rng = make_rng(params.random_state);
    std::vector<double> best_theta = theta0;
    // The untuned kernel sets the score to beat. Candidates replace it only when strictly better,
    // so tuning does not end below the starting likelihood, apart from rounding in exp(log(v)).
    double best = likelihood_or_minus_inf(params.alpha, params.kernel, x, yc);
    auto likelihood_of = [&](const std::vector<double>& theta) {
      auto rebuilt = params.kernel.with_theta(theta);
      return rebuilt.ok() ? likelihood_or_minus_inf(params.alpha, *rebuilt, x, yc) : kNegInf;
    };
    for (std::uint64_t r = 0; r < restarts; ++r) {
      std::vector<double> start(p);
      // The top 53 bits scaled by 2^-53 give a fraction in [0, 1), stretched to [-4, 4). A draw of
      // 2^63 gives 0.5, hence a log of 0 and a parameter of 1.
      for (double& v : start) v = 8.0 * (static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53) - 4.0;
      const std::vector<double> theta = optimize_theta(params.alpha, params.kernel, x, yc, std::move(start));
      const double candidate = likelihood_of(theta);
      if (candidate > best) {
        best = candidate;
        best_theta = theta;
      }
    }
    const std::vector<double> from_start = optimize_theta(params.alpha, params.kernel, x, yc, theta0);
    // The search from the caller's own parameters runs last and must beat the best restart
    // strictly; on a tie the earlier choice stays.
    const std::vector<double>& chosen = likelihood_of(from_start) > best ? from_start : best_theta;
    QV_TRY_ASSIGN(m.kernel, params.kernel.with_theta(chosen));
  }

  // The search keeps only scores, so the covariance is factored again for the chosen kernel.
  QV_TRY_ASSIGN(const Matrix l, cholesky(training_covariance(m.kernel, x, params.alpha)));
  m.dual_coef = solve_factored(l, yc);
  // Row j must stay paired with dual_coef[j], as predict multiplies them by index.
  m.x_train = x.to_matrix();
  m.n_features = x.cols();
  return m;
}

Result<std::vector<double>, MlError> FittedGaussianProcessRegressor::predict(MatrixView x) const {
  // The kernel's distance loop takes its column count from x and indexes the training rows with
  // it, so the widths must agree first.
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  // Query rows in other storage than x_train get nothing from White leaves, even when they equal
  // training rows.
  const Matrix k = kernel.evaluate(x, x_train.view());
  std::vector<double> out(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < dual_coef.size(); ++j) s += k(i, j) * dual_coef[j];
    out[i] = s + y_mean;
  }
  return out;
}

// These keys must match those with_params reads, or a map taken here would not restore the same
// settings.
ParamMap GaussianProcessParams::get_params() const {
  return ParamWriter()
      .real("alpha", alpha)
      .count("n_restarts_optimizer", n_restarts_optimizer)
      .flag("optimize_hyperparameters", optimize_hyperparameters)
      .take();
}

GaussianProcessParams GaussianProcessParams::with_params(const ParamMap& map) const {
  GaussianProcessParams next = *this;
  ParamReader(map)
      .real("alpha", next.alpha)
      .count("n_restarts_optimizer", next.n_restarts_optimizer)
      .flag("optimize_hyperparameters", next.optimize_hyperparameters);
  return next;
}

}  // namespace quorvel::ml::probabilistic
