/*
 * Trains a two-class kernel classifier. fit_svc refuses bad data and settings first, then encodes
 * the labels as signs, has smo_solve find the coefficients and intercept, and hands these with the
 * kernel settings to build_fitted_svc. The parameter functions move settings to and from a
 * ParamMap without checking them, so a bad value surfaces only at the next fit.
 */
#include "ml/svm/svc.hpp"

#include <cmath>

#include "ml/svm/fit_support.hpp"
#include "ml/svm/smo.hpp"

namespace quorvel::ml::svm {

Result<FittedSVC, MlError> fit_svc(const SVCParams& params, MatrixView x, VectorView y) {
  QV_TRY(detail::check_training_data(x, y));
  if (!(params.C > 0)) return Err(MlError::invalid_parameter("C", "must be > 0"));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, detail::check_solver_settings(params.gamma, params.tol, params.max_iter));
  const double gamma = detail::resolve_gamma(params.gamma, x.cols());
  QV_TRY_ASSIGN(std::vector<double> classes, detail::two_classes(y, "SVC"));
  const std::vector<double> signs = detail::encode_labels(y, classes[1]);
  const KernelSettings settings{params.kernel, gamma, params.coef0, params.degree};
  // Zero epsilon and false select the solver's classification mode; fit_svr passes its own epsilon
  // and true.
  const SmoParams smo{params.C, params.tol, max_iter, 0.0, false};
  QV_TRY_ASSIGN(SmoSolution solution, smo_solve(smo, x, signs, KernelFn(settings)));
  return build_fitted_svc(x, signs, solution.coef, solution.intercept, std::move(classes), settings);
}

ParamMap get_params(const SVCParams& params) {
  return {{"C", ParamValue::real(params.C)},
          {"coef0", ParamValue::real(params.coef0)},
          {"degree", ParamValue::integer(params.degree)},
          {"max_iter", ParamValue::integer(params.max_iter)},
          {"tol", ParamValue::real(params.tol)}};
}

SVCParams with_params(SVCParams params, const ParamMap& map) {
  ParamReader(map).real("C", params.C).real("tol", params.tol).count("max_iter", params.max_iter);
  return params;
}

}  // namespace quorvel::ml::svm
