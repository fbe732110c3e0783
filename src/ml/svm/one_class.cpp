/*
 * Fits a one-class kernel machine on unlabelled rows and scores new rows against it. A fit takes
 * its starting multipliers from one_class_start, builds the gradient g = K alpha from cached
 * kernel rows, then shifts weight between pairs of rows until no pair violates optimality by tol
 * or more. The rows still carrying weight are copied into the fitted value with rho, which
 * one_class_rho reads from the final alpha and g, so g has to stay in step with alpha throughout.
 * predict thresholds decision_function at 0, and the OneClassSVM methods wrap the fit for the
 * dynamic estimator interface.
 */
#include "ml/svm/one_class.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/svm/fit_support.hpp"
#include "ml/svm/smo.hpp"

namespace quorvel::ml::svm {
namespace {

class FittedOneClassModel final : public DynFittedModel {
 public:
  explicit FittedOneClassModel(FittedOneClassSVM model) : model_(std::move(model)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return model_.predict(x); }

 private:
  FittedOneClassSVM model_;
};

// At the optimum g equals rho on each free row, so their mean evens out what the tolerance leaves.
// With no free row rho is only bracketed: rows with weight have g at most rho, rows below the cap
// have g at least rho, and the midpoint is taken. For nu = 1 all rows sit at the cap, lb stays
// infinite and rho is the largest g.
double one_class_rho(std::span<const double> alpha, std::span<const double> g, double upper) {
  double sum = 0.0;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    if (alpha[i] > kFreeEps && alpha[i] < upper - kFreeEps) {
      sum += g[i];
      ++count;
    }
  }
  if (count > 0) return sum / static_cast<double>(count);
  double ub = -std::numeric_limits<double>::infinity(), lb = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    if (alpha[i] > kActiveEps) ub = std::max(ub, g[i]);
    if (alpha[i] < upper - kActiveEps) lb = std::min(lb, g[i]);
  }
  if (std::isfinite(ub) && std::isfinite(lb)) return (ub + lb) * 0.5;
  if (std::isfinite(ub)) return ub;
  if (std::isfinite(lb)) return lb;
  return 0.0;
}

}  // namespace

// The start has to be feasible, as the solver's moves only preserve the sum. For n = 10 and nu =
// 0.25 the cap is 0.4 and k is 2, so two rows get 0.4 and the third the missing 0.2.
std::vector<double> one_class_start(std::size_t n, double nu) {
  const double upper = 1.0 / (nu * static_cast<double>(n));
  std::vector<double> alpha(n, 0.0);
  std::size_t k = saturating_to_size(std::floor(nu * static_cast<double>(n)));
  if (k == 0) k = 1;
  for (std::size_t i = 0; i < std::min(n, k); ++i) alpha[i] = upper;
  double s = 0.0;
  for (const double a : alpha) s += a;
  if (k < n && s < 1.0) alpha[k] = std::min(1.0 - s, upper);
  s = 0.0;
  for (const double a : alpha) s += a;
  // Needed when k was raised from 0: n = 4 and nu = 0.125 give a cap of 2, so the single weight of
  // 2 is scaled back to 1.
  if (s > 0 && std::fabs(s - 1.0) > 1e-12) {
    for (double& a : alpha) a = std::min(a * (1.0 / s), upper);
  }
  return alpha;
}

Result<std::vector<double>, MlError> FittedOneClassSVM::decision_function(MatrixView x) const {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  const KernelFn k = make_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  std::vector<double> out(x.rows());
  for (std::size_t r = 0; r < x.rows(); ++r) {
    double f = 0.0;
    for (std::size_t j = 0; j < dual_coef.size(); ++j) f += dual_coef[j] * k(support_vectors, j, x, r);
    out[r] = f - rho;
  }
  return out;
}

Result<std::vector<double>, MlError> FittedOneClassSVM::predict(MatrixView x) const {
  QV_TRY_ASSIGN(std::vector<double> out, decision_function(x));
  for (double& v : out) v = v >= 0 ? 1.0 : -1.0;
  return out;
}

Result<FittedOneClassSVM, MlError> fit_one_class_svm(const NuSVCParams& params, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows(), d = x.cols();
  if (n == 0) return Err(MlError::invalid_input("OneClassSVM requires at least 1 sample"));
  if (!(params.nu > 0 && params.nu <= 1)) return Err(MlError::invalid_parameter("nu", "must be in (0.0, 1.0]"));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, detail::check_solver_settings(params.gamma, params.tol, params.max_iter));
  const double gamma = params.gamma ? *params.gamma : 1.0 / static_cast<double>(std::max<std::size_t>(d, 1));
  const KernelSettings settings{params.kernel, gamma, params.coef0, params.degree};
  const KernelFn kernel = make_kernel(params.kernel, gamma, params.coef0, params.degree);
  const double upper = 1.0 / (params.nu * static_cast<double>(n));
  std::vector<double> alpha = one_class_start(n, params.nu);
  QV_TRY_ASSIGN(KernelCache cache, training_cache(n));
  std::vector<double> g(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!(std::fabs(alpha[i]) > 1e-15)) continue;
    QV_TRY_ASSIGN(const KernelRow row, cache.row(x, i, kernel));
    for (std::size_t j = 0; j < n; ++j) g[j] += alpha[i] * (*row)[j];
  }
  bool converged = false;
  for (std::uint64_t t = 1; t <= max_iter; ++t) {
    std::size_t i = n, j = n;
    for (std::size_t k = 0; k < n; ++k) {
      // i can give weight and j can take it; the value n marks a set with no member yet.
      if (alpha[k] > 1e-12 && (i == n || g[k] > g[i])) i = k;
      if (alpha[k] < upper - 1e-12 && (j == n || g[k] < g[j])) j = k;
    }
    if (i == n || j == n || g[i] - g[j] < params.tol) {
      converged = true;
      break;
    }
    QV_TRY_ASSIGN(const auto rows, cache.row_pair(x, i, j, kernel));
    const std::vector<double>&ki = *rows.first, &kj = *rows.second;
    const double eta = ki[i] + kj[j] - 2.0 * ki[j];
    // Moving delta from i to j changes the objective by delta^2 eta / 2 - delta (g_i - g_j), whose
    // minimum is the quotient here. A gap of 0.2 with eta 0.8 gives 0.25, cut to 0.1 if alpha[i]
    // is only 0.1.
    double delta = eta > 1e-12 ? (g[i] - g[j]) / eta : params.tol;
    delta = std::min(delta, alpha[i]);
    delta = std::min(delta, upper - alpha[j]);
    delta = delta > 0.0 ? delta : 0.0;  // NaN becomes 0
    // A skipped move leaves alpha and g alone, so the next iteration picks the same pair and the
    // budget runs down to the convergence error.
    if (delta >= 1e-14) {
      alpha[i] -= delta;
      alpha[j] += delta;
      for (std::size_t k = 0; k < n; ++k) g[k] += delta * (kj[k] - ki[k]);
    }
  }
  if (!converged) return Err(not_converged("OneClassSVM", max_iter, params.tol));
  FittedOneClassSVM out;
  for (std::size_t i = 0; i < n; ++i) {
    if (alpha[i] > kFreeEps) {
      out.support.push_back(i);
      out.dual_coef.push_back(alpha[i]);
    }
  }
  // Copied, so that the fitted model does not depend on the caller's matrix.
  out.support_vectors = Matrix(out.support.size(), d);
  for (std::size_t s = 0; s < out.support.size(); ++s) {
    for (std::size_t c = 0; c < d; ++c) out.support_vectors(s, c) = x(out.support[s], c);
  }
  out.rho = one_class_rho(alpha, g, upper);
  if (!all_finite(out.dual_coef, out.rho)) return Err(kernel_not_finite());
  out.n_features = d;
  out.kernel = settings;
  return out;
}

Result<std::unique_ptr<DynFittedModel>, MlError> OneClassSVM::fit(MatrixView x, VectorView /*y*/,
                                                                  const FitOptions& /*options*/) const {
  QV_TRY_ASSIGN(FittedOneClassSVM fitted, fit_one_class_svm(params_, x));
  return std::unique_ptr<DynFittedModel>(std::make_unique<FittedOneClassModel>(std::move(fitted)));
}

Result<std::unique_ptr<DynEstimator>, MlError> OneClassSVM::with_params(const ParamMap& map) const {
  // The svm:: qualifier is required: unqualified, the name finds this member function first.
  return std::unique_ptr<DynEstimator>(std::make_unique<OneClassSVM>(svm::with_params(params_, map)));
}

Result<std::unique_ptr<DynEstimator>, MlError> OneClassSVM::from_params(const ParamMap& /*map*/) {
  return std::unique_ptr<DynEstimator>(std::make_unique<OneClassSVM>());
}

ParamMap OneClassSVM::default_params() { return {}; }

}  // namespace quorvel::ml::svm
