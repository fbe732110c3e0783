/*
 * Fits two linear regressors by alternating between solving for the weights and re-estimating the
 * noise precision alpha and the weight precisions lambda. Both fits start in open_fit, which
 * checks the input and forms the centred problem, its normal equations and the first alpha once.
 * Each iteration then builds a system from the current precisions, solves it, measures the
 * residual and derives the next precisions from that solve. After the loop come the covariance,
 * the intercept and a finiteness check. The define stands before the Eigen headers because Eigen
 * reads it while being included.
 */
#define EIGEN_USE_BLAS
#include "ml/linear/bayes/bayes.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linalg/solvers.hpp"
#include "ml/linear/normal_equations.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/predict.hpp"

namespace quorvel::ml::linear {
namespace {

// Keeps every updated precision strictly positive, so the diagonal added to alpha G is never zero,
// and bounds the divisor in relative_change.
constexpr double kPrecisionFloor = 1e-15;
// A constant target has variance 0; this floor makes its first alpha 1 / 1e-10 = 1e10 instead of a
// division by zero.
constexpr double kVarianceFloor = 1e-10;

// What stays fixed during the iterations: both loops hold it const and change only the precisions
// and weights.
struct Problem {
  PreparedProblem centred;
  NormalEquations normal;
  double alpha0 = 0.0;  // 1 / max(var(yc), 1e-10)
};

Result<Problem, MlError> open_fit(MatrixView x, VectorView y, std::int64_t max_iter, double tol,
                                  bool fit_intercept, const FitOptions& options, std::uint64_t& iterations) {
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY_ASSIGN(iterations, check_count<std::uint64_t>("max_iter", max_iter, 0));
  QV_TRY(check_not_nan("tol", tol));
  if (options.sample_weight) QV_TRY(check_sample_weight(*options.sample_weight, x.rows(), false));
  Problem out;
  out.centred = prepare_least_squares(x, y, nullptr, fit_intercept);
  out.normal = normal_equations(out.centred.x, out.centred.y);
  // The population variance by the running-mean recurrence, about the
  // mean of yc (not zero) also without an intercept.
  double mean = 0.0;
  double m2 = 0.0;
  for (std::size_t i = 0; i < out.centred.y.size(); ++i) {
    const double v = out.centred.y[i];
    // delta is taken before the mean moves and multiplied by the deviation after it. For yc = 1, 3
    // the steps add 1 * 0 and 2 * 1, so m2 = 2, the variance is 2 / 2 = 1 and alpha0 is 1.
    const double delta = v - mean;
    mean += delta / static_cast<double>(i + 1);
    m2 += delta * (v - mean);
  }
  const double variance = m2 / static_cast<double>(out.centred.y.size());
  out.alpha0 = 1.0 / std::max(variance, kVarianceFloor);
  return out;
}

// alpha G + diag(lambda).
Matrix system_of(const Matrix& gram, double alpha, const std::vector<double>& lambda) {
  // Works on a copy, since the same gram is needed again in the next iteration. Scaling comes
  // before the diagonal is added, so lambda is not multiplied by alpha: G_jj = 4, alpha = 0.5 and
  // lambda = 1 give 3.
  Matrix a = gram;
  for (double& v : a.values()) v *= alpha;
  for (std::size_t j = 0; j < lambda.size(); ++j) a(j, j) += lambda[j];
  return a;
}

// The solution of a w = alpha t; none for no features.
Result<std::vector<double>, MlError> solve_weights(const Matrix& a, const std::vector<double>& t, double alpha) {
  const std::size_t p = t.size();
  if (p == 0) return std::vector<double>{};
  std::vector<double> rhs(p);
  for (std::size_t j = 0; j < p; ++j) rhs[j] = alpha * t[j];
  // solve has no singularity test: a zero pivot appears as non-finite weights, not as an error, so
  // the fits must check the coefficients before returning them.
  QV_TRY_ASSIGN(const Matrix w, linalg::solve(a, *MatrixView::row_major(rhs, p, 1)));
  return std::vector<double>(w.values().begin(), w.values().end());
}

// pinv drops singular values up to 1e-15, where a plain inverse would divide by them. An empty
// system returns early and never reaches the SVD.
Result<Matrix, MlError> pseudo_inverse(const Matrix& a) {
  if (a.rows() == 0) return Matrix();
  return linalg::pinv(a);
}

// One ARD step's weights and the diagonal of S = A^-1. A = alpha G +
// diag(lambda) is symmetric positive definite (lambda >= 1e-15 > 0), so one
// Cholesky factor gives both, where an LU solve and an SVD for the
// pseudo-inverse would cost several times more per iteration; its
// pseudo-inverse is its inverse. A factor that fails numerically (lambda
// near the floor against a huge alpha G) falls back to solve and pinv.
struct WeightsAndDiagonal {
  std::vector<double> w;
  // Only the diagonal is kept, because gamma_j needs nothing but S_jj.
  std::vector<double> s_diagonal;
};
Result<WeightsAndDiagonal, MlError> ard_step(const Matrix& a, const std::vector<double>& t, double alpha) {
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const std::size_t p = t.size();
  WeightsAndDiagonal out;
  if (p == 0) return out;
  const auto ep = static_cast<Eigen::Index>(p);
  const Eigen::Map<const RowMajor> am(a.values().data(), ep, ep);
  const Eigen::LLT<Eigen::MatrixXd> factor(am);
  if (factor.info() == Eigen::Success) {
    const Eigen::MatrixXd inverse = factor.solve(Eigen::MatrixXd::Identity(ep, ep));
    // A successful factorisation only means that the pivots were positive; the inverse can still
    // overflow, and then the fallback below takes over.
    if (inverse.allFinite()) {
      // Reuses the inverse already needed for the diagonal, so the weights cost one matrix-vector
      // product.
      const Eigen::VectorXd w = inverse * (alpha * Eigen::Map<const Eigen::VectorXd>(t.data(), ep));
      out.w.assign(w.data(), w.data() + p);
      out.s_diagonal.resize(p);
      for (std::size_t j = 0; j < p; ++j) out.s_diagonal[j] = inverse.diagonal()[static_cast<Eigen::Index>(j)];
      return out;
    }
  }
  QV_TRY_ASSIGN(out.w, solve_weights(a, t, alpha));
  QV_TRY_ASSIGN(const Matrix s, pseudo_inverse(a));
  out.s_diagonal.resize(p);
  for (std::size_t j = 0; j < p; ++j) out.s_diagonal[j] = s(j, j);
  return out;
}

// |yc - Xc w|^2, by the pooled linear predict.
Result<double, MlError> residual_sum_of_squares(const PreparedProblem& centred, const std::vector<double>& w) {
  const std::vector<double>& yc = centred.y;
  // Without features the fitted values are all zero, so the residual is yc itself.
  if (w.empty()) {
    double s = 0.0;
    for (double v : yc) s += v * v;
    return s;
  }
  // The intercept passed is 0.0 because the prepared problem has no offset term; the fits work out
  // the real one after their loops.
  QV_TRY_ASSIGN(const std::vector<double> fitted, linear_predict(centred.x, w, 0.0));
  double s = 0.0;
  for (std::size_t i = 0; i < yc.size(); ++i) {
    const double r = yc[i] - fitted[i];
    s += r * r;
  }
  return s;
}

double squared_norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double e : v) s += e * e;
  return s;
}

// Measured against the old value: from 1.0 to 1.5 is 0.5. The floor matters for a starting alpha
// below 1e-15, which a target variance above 1e15 produces.
double relative_change(double now, double before) {
  return std::fabs(now - before) / std::max(before, kPrecisionFloor);
}

}  // namespace

Result<FittedBayesianRidge, MlError> fit_bayesian_ridge(const BayesianRidgeParams& params, MatrixView x,
                                                        VectorView y, const FitOptions& options) {
  std::uint64_t max_iter = 0;
  QV_TRY_ASSIGN(const Problem problem,
                open_fit(x, y, params.max_iter, params.tol, params.fit_intercept, options, max_iter));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  std::vector<double> eigenvalues;
  if (p > 0) {
    QV_TRY_ASSIGN(linalg::SvdResult decomposed, linalg::svd(problem.normal.gram));
    eigenvalues = std::move(decomposed.s);
  }

  FittedBayesianRidge out;
  // These starting values are also the result when max_iter is 0: zero weights, with sigma taken
  // from the initial precisions.
  out.coef.assign(p, 0.0);
  out.alpha = problem.alpha0;
  out.lambda = 1.0;
  while (out.n_iter < max_iter) {
    const Matrix a = system_of(problem.normal.gram, out.alpha, std::vector<double>(p, out.lambda));
    QV_TRY_ASSIGN(out.coef, solve_weights(a, problem.normal.xty, out.alpha));
    double gamma = 0.0;
    // Counts the directions the data determine: with alpha = lambda = 1, e = 9 adds 0.9 and e = 0
    // adds nothing.
    for (double e : eigenvalues) gamma += out.alpha * e / (out.lambda + out.alpha * e);
    QV_TRY_ASSIGN(const double rss, residual_sum_of_squares(problem.centred, out.coef));
    // With n = 10, gamma = 0.9, rss = 4.55 and both prior terms 0, this gives 9.1 / 4.55 = 2. The
    // new values stay in locals until the convergence test has compared them with the old ones.
    const double alpha = std::max((static_cast<double>(n) - gamma + 2.0 * params.alpha_1) / (rss + 2.0 * params.alpha_2),
                                  kPrecisionFloor);
    const double lambda = std::max((gamma + 2.0 * params.lambda_1) / (squared_norm(out.coef) + 2.0 * params.lambda_2),
                                   kPrecisionFloor);
    ++out.n_iter;
    // The comparison is strict, so a tol of 0 never stops the loop early.
    const bool converged = relative_change(alpha, out.alpha) + relative_change(lambda, out.lambda) < params.tol;
    out.alpha = alpha;
    out.lambda = lambda;
    if (converged) break;
  }
  // The system is rebuilt because the precisions moved after the last solve; the weights are not
  // solved again.
  QV_TRY_ASSIGN(out.sigma,
                pseudo_inverse(system_of(problem.normal.gram, out.alpha, std::vector<double>(p, out.lambda))));
  out.intercept = intercept_from_means(problem.centred, out.coef, params.fit_intercept);
  out.n_features = p;
  QV_TRY(check_finite_model(out.coef, out.n_iter));
  QV_TRY(check_finite_model(std::span<const double>(&out.intercept, 1), out.n_iter));
  return out;
}

Result<FittedARDRegression, MlError> fit_ard(const ARDRegressionParams& params, MatrixView x, VectorView y,
                                             const FitOptions& options) {
  std::uint64_t max_iter = 0;
  QV_TRY_ASSIGN(const Problem problem,
                open_fit(x, y, params.max_iter, params.tol, params.fit_intercept, options, max_iter));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();

  FittedARDRegression out;
  out.coef.assign(p, 0.0);
  out.lambda.assign(p, 1.0);
  out.alpha = problem.alpha0;
  std::vector<double> next(p);
  while (out.n_iter < max_iter) {
    const Matrix a = system_of(problem.normal.gram, out.alpha, out.lambda);
    QV_TRY_ASSIGN(WeightsAndDiagonal step, ard_step(a, problem.normal.xty, out.alpha));
    out.coef = std::move(step.w);
    double gamma_sum = 0.0;
    double change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      // Near 1 when the data fix the weight, near 0 when the prior does: alpha G_jj = 9 and lambda
      // = 1 for a single feature give S = 0.1 and gamma = 0.9.
      const double gamma = 1.0 - out.lambda[j] * step.s_diagonal[j];
      gamma_sum += gamma;
      // A shrinking weight drives its own precision up: gamma = 0.5, a weight of 0.01 and zero
      // prior terms give 0.5 / 0.0001 = 5000, which shrinks it further in the next solve.
      next[j] = std::max((gamma + 2.0 * params.lambda_1) / (out.coef[j] * out.coef[j] + 2.0 * params.lambda_2),
                         kPrecisionFloor);
      change += relative_change(next[j], out.lambda[j]);
    }
    QV_TRY_ASSIGN(const double rss, residual_sum_of_squares(problem.centred, out.coef));
    // Can be overwritten at once, since the convergence test here looks only at lambda.
    out.alpha = std::max((static_cast<double>(n) - gamma_sum + 2.0 * params.alpha_1) / (rss + 2.0 * params.alpha_2),
                         kPrecisionFloor);
    ++out.n_iter;
    // With no features the mean change is 0 / 0; there is nothing to move.
    const bool converged = p == 0 || change / static_cast<double>(p) < params.tol;
    // Swapped only after the changes were measured against the old values; the buffer received
    // back is fully overwritten in the next pass.
    out.lambda.swap(next);
    if (converged) break;
  }
  QV_TRY_ASSIGN(out.sigma, pseudo_inverse(system_of(problem.normal.gram, out.alpha, out.lambda)));
  // Pruning must come before the intercept, which has to match the zeroed coefficients. Sigma is
  // not pruned and still covers every feature.
  for (std::size_t j = 0; j < p; ++j) {
    if (out.lambda[j] > params.threshold_lambda) out.coef[j] = 0.0;
  }
  out.intercept = intercept_from_means(problem.centred, out.coef, params.fit_intercept);
  out.n_features = p;
  QV_TRY(check_finite_model(out.coef, out.n_iter));
  QV_TRY(check_finite_model(std::span<const double>(&out.intercept, 1), out.n_iter));
  return out;
}

// Takes uncentred x: the intercept already holds y_mean - x_mean . coef, so the means need not be
// stored in the model.
Result<std::vector<double>, MlError> predict(const FittedBayesianRidge& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}

Result<std::vector<double>, MlError> predict(const FittedARDRegression& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}

}  // namespace quorvel::ml::linear
