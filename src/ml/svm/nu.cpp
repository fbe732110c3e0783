/*
 * Fits the two nu-parameterised kernel machines. The classifier turns nu into a box bound C and
 * leaves the optimisation to smo_solve. The regressor runs its own sweeps over two multipliers per
 * row, alpha and alpha_star, with kernel rows drawn from a bounded cache, and derives the
 * intercept once the sweeps settle. Both keep one KernelSettings value with the resolved gamma for
 * solving and for building the fitted model, so the two use the same kernel.
 */
#include "ml/svm/nu.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "common/float_text.hpp"
#include "ml/svm/fit_support.hpp"
#include "ml/svm/smo.hpp"

namespace quorvel::ml::svm {
namespace {

Result<void, MlError> check_nu(double nu) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(nu > 0 && nu <= 1)) return Err(MlError::invalid_parameter("nu", "must be in (0, 1]"));
  return {};
}

std::string four_decimals(double value) {
  // The largest double has 309 digits before the point, so with a sign, the point and four
  // decimals it still fits and the conversion cannot run out of room.
  std::array<char, 400> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 4);
  return std::string(buf.data(), res.ptr);
}

// Averages y minus the training output over rows with a multiplier strictly between 0 and C;
// residuals of 0.4 and 0.6 give 0.5. If there are none, it averages over rows whose beta is not
// negligible, and with none of those either it returns 0.
double nu_svr_intercept(MatrixView x, VectorView y, std::span<const double> alpha, std::span<const double> alpha_star,
                        std::span<const double> beta, double C, const KernelFn& kernel) {
  const std::size_t n = beta.size();
  const auto is_free = [C](double a) { return a > kFreeEps && a < C - kFreeEps; };
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (is_free(alpha[j]) || is_free(alpha_star[j])) {
      sum += y[j] - training_output(x, beta, j, kernel);
      ++count;
    }
  }
  if (count > 0) return sum / static_cast<double>(count);
  // sum and count are still zero here, because the first loop matched no row, so they can be
  // reused.
  for (std::size_t j = 0; j < n; ++j) {
    if (std::fabs(beta[j]) > kActiveEps) {
      sum += y[j] - training_output(x, beta, j, kernel);
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

}  // namespace

Result<FittedSVC, MlError> fit_nu_svc(const NuSVCParams& params, MatrixView x, VectorView y) {
  QV_TRY(detail::check_training_data(x, y));
  QV_TRY(check_nu(params.nu));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, detail::check_solver_settings(params.gamma, params.tol, params.max_iter));
  const double gamma = detail::resolve_gamma(params.gamma, x.cols());
  QV_TRY_ASSIGN(std::vector<double> classes, detail::two_classes(y, "NuSVC"));
  const std::vector<double> signs = detail::encode_labels(y, classes[1]);
  const auto n_pos = static_cast<std::size_t>(std::count(signs.begin(), signs.end(), 1.0));
  const std::size_t smaller = std::min(n_pos, signs.size() - n_pos);
  // The smaller class limits nu: 3 positive rows out of 10 give 2 * 3 / 10 = 0.6, so nu = 0.7 is
  // refused while 0.6 itself passes.
  const double nu_max = 2.0 * static_cast<double>(smaller) / static_cast<double>(signs.size());
  if (params.nu > nu_max) {
    return Err(MlError::invalid_parameter("nu", "nu=" + common::shortest_float(params.nu) +
                                                    " is infeasible for this data (max feasible nu=" +
                                                    four_decimals(nu_max) + ")"));
  }
  const KernelSettings settings{params.kernel, gamma, params.coef0, params.degree};
  // The bound shrinks as nu or the smaller class grows: nu = 0.5 with 3 rows gives 1 / 1.5, about
  // 0.667. The floor keeps a tiny nu from dividing by almost zero.
  const double C = 1.0 / std::max(params.nu * static_cast<double>(smaller), 1e-10);
  const SmoParams smo{C, params.tol, max_iter, 0.0, false};
  QV_TRY_ASSIGN(SmoSolution solution, smo_solve(smo, x, signs, KernelFn(settings)));
  return build_fitted_svc(x, signs, solution.coef, solution.intercept, std::move(classes), settings);
}

Result<FittedSVR, MlError> fit_nu_svr(const NuSVRParams& params, MatrixView x, VectorView y) {
  QV_TRY(detail::check_training_data(x, y));
  QV_TRY(check_nu(params.nu));
  if (!(params.C > 0)) return Err(MlError::invalid_parameter("C", "must be > 0"));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, detail::check_solver_settings(params.gamma, params.tol, params.max_iter));
  const KernelSettings settings{params.kernel, detail::resolve_gamma(params.gamma, x.cols()), params.coef0,
                                params.degree};
  const KernelFn kernel(settings);
  const std::size_t n = x.rows();
  const double C = params.C;
  // Both multipliers of a row start at nu * C / 2, for example 0.25 with nu = 0.5 and C = 1. Being
  // equal they cancel, so the first row visited sees an output of 0.
  const double start = std::min(params.nu * C * static_cast<double>(n) * 0.5 / static_cast<double>(n), C);
  std::vector<double> alpha(n, start);
  std::vector<double> alpha_star(n, start);
  QV_TRY_ASSIGN(KernelCache cache, training_cache(n));
  bool converged = false;
  for (std::uint64_t t = 1; t <= max_iter && !converged; ++t) {
    double max_change = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // row_i shares ownership of the row, which keeps ki valid for this iteration; a failed row
      // ends the fit here.
      QV_TRY_ASSIGN(KernelRow row_i, cache.row(x, i, kernel));
      const std::vector<double>& ki = *row_i;
      double f = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        // Reads the multipliers as they stand now, so rows later in a sweep already see the
        // changes made by earlier ones.
        const double diff = alpha[j] - alpha_star[j];
        if (std::fabs(diff) > 1e-15) f += diff * ki[j];
      }
      const double g = y[i] - f;
      // The diagonal can be 0, as for an all-zero row under the linear kernel, or negative under
      // the sigmoid; the floor keeps the divisor positive.
      const double kii = std::max(ki[i], 1e-12);
      // A multiplier moves only if it has room in the direction g asks for. From 0.25 with C = 1,
      // g = 2 and kii = 1, alpha is clamped from 2.25 to 1, and alpha_star below from -1.75 to 0.
      if ((alpha[i] < C - kBoundEps && g > 0) || (alpha[i] > kBoundEps && g < 0)) {
        const double old = alpha[i];
        alpha[i] = std::clamp(old + g / kii, 0.0, C);
        max_change = std::max(max_change, std::fabs(alpha[i] - old));
      }
      if ((g < 0 && alpha_star[i] < C - kBoundEps) || (g > 0 && alpha_star[i] > kBoundEps)) {
        const double old = alpha_star[i];
        alpha_star[i] = std::clamp(old - g / kii, 0.0, C);
        max_change = std::max(max_change, std::fabs(alpha_star[i] - old));
      }
      // Removing the shared part leaves the difference, and so every output, as it was: 0.7 and
      // 0.2 become 0.5 and 0. max_change is taken before this and does not count it.
      if (alpha[i] > 0 && alpha_star[i] > 0) {
        const double both = std::min(alpha[i], alpha_star[i]);
        alpha[i] -= both;
        alpha_star[i] -= both;
      }
    }
    // One full sweep must keep every clamped move under tol; a sweep that achieves this on the
    // last allowed pass still counts as converged.
    converged = max_change < params.tol;
  }
  if (!converged) return Err(not_converged("NuSVR", max_iter, params.tol));
  std::vector<double> beta(n);
  for (std::size_t i = 0; i < n; ++i) beta[i] = alpha[i] - alpha_star[i];
  const double intercept = nu_svr_intercept(x, y, alpha, alpha_star, beta, C, kernel);
  // The intercept comes from kernel sums formed after the sweeps, so it is tested together with
  // beta before a model is built.
  if (!all_finite(beta, intercept)) return Err(kernel_not_finite());
  return build_fitted_svr(x, beta, intercept, settings);
}

ParamMap get_params(const NuSVCParams& params) {
  return {{"coef0", ParamValue::real(params.coef0)},
          {"degree", ParamValue::integer(params.degree)},
          {"max_iter", ParamValue::integer(params.max_iter)},
          {"nu", ParamValue::real(params.nu)},
          {"tol", ParamValue::real(params.tol)}};
}

// Nothing is validated here; fit_nu_svc tests nu against (0, 1] and then against the class
// balance.
NuSVCParams with_params(NuSVCParams params, const ParamMap& map) {
  ParamReader(map).real("nu", params.nu).real("tol", params.tol).count("max_iter", params.max_iter);
  return params;
}

ParamMap get_params(const NuSVRParams& params) {
  return {{"C", ParamValue::real(params.C)},
          {"coef0", ParamValue::real(params.coef0)},
          {"degree", ParamValue::integer(params.degree)},
          {"max_iter", ParamValue::integer(params.max_iter)},
          {"nu", ParamValue::real(params.nu)},
          {"tol", ParamValue::real(params.tol)}};
}

// As above, a bad nu or C is reported only when fit_nu_svr runs.
NuSVRParams with_params(NuSVRParams params, const ParamMap& map) {
  ParamReader(map).real("nu", params.nu).real("C", params.C).real("tol", params.tol).count("max_iter",
                                                                                           params.max_iter);
  return params;
}

}  // namespace quorvel::ml::svm
