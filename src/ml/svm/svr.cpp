/*
 * Trains a kernel regressor: after the checks, the targets go to smo_solve as they are, with no
 * label encoding, and the resulting coefficients and intercept become the fitted record.
 * with_params leaves gamma, kernel, coef0 and degree as they were, whatever the map holds.
 */
#include "ml/svm/svr.hpp"

#include "ml/svm/fit_support.hpp"
#include "ml/svm/smo.hpp"

namespace quorvel::ml::svm {

Result<FittedSVR, MlError> fit_svr(const SVRParams& params, MatrixView x, VectorView y) {
  QV_TRY(detail::check_training_data(x, y));
  if (!(params.C > 0)) return Err(MlError::invalid_parameter("C", "must be > 0"));
  // Zero passes. The test is negated because every ordered comparison with NaN is false, so NaN is
  // refused too.
  if (!(params.epsilon >= 0)) return Err(MlError::invalid_parameter("epsilon", "must be >= 0"));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, detail::check_solver_settings(params.gamma, params.tol, params.max_iter));
  // With gamma unset and 4 columns, gamma becomes 1 / 4 = 0.25.
  const KernelSettings settings{params.kernel, detail::resolve_gamma(params.gamma, x.cols()), params.coef0,
                                params.degree};
  const SmoParams smo{params.C, params.tol, max_iter, params.epsilon, true};
  QV_TRY_ASSIGN(SmoSolution solution, smo_solve(smo, x, y, KernelFn(settings)));
  return build_fitted_svr(x, solution.coef, solution.intercept, settings);
}

ParamMap get_params(const SVRParams& params) {
  return {{"C", ParamValue::real(params.C)},
          {"coef0", ParamValue::real(params.coef0)},
          {"degree", ParamValue::integer(params.degree)},
          {"epsilon", ParamValue::real(params.epsilon)},
          {"max_iter", ParamValue::integer(params.max_iter)},
          {"tol", ParamValue::real(params.tol)}};
}

SVRParams with_params(SVRParams params, const ParamMap& map) {
  ParamReader(map)
      .real("C", params.C)
      .real("epsilon", params.epsilon)
      .real("tol", params.tol)
      .count("max_iter", params.max_iter);
  return params;
}

}  // namespace quorvel::ml::svm
