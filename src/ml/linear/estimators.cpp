#include "ml/linear/estimators.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linear/elastic_net.hpp"
#include "ml/linear/glm.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/logistic.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/sgd.hpp"

namespace quorvel::ml::linear {
namespace {

template <class Fitted>
Result<std::unique_ptr<DynFittedModel>, MlError> boxed(Result<Fitted, MlError> fitted) {
  if (!fitted) return Err(std::move(fitted).error());
  return std::unique_ptr<DynFittedModel>(std::make_unique<FittedLinearModel<Fitted>>(std::move(*fitted)));
}

// The fits still to come: the checks every fit of the family makes, then a
// plain refusal, so no caller mistakes an unfitted record for a model.
template <class Params>
Result<std::unique_ptr<DynFittedModel>, MlError> not_available(const Params&, MatrixView x, VectorView y,
                                                               std::initializer_list<std::pair<const char*, std::int64_t>> counts) {
  QV_TRY(check_fit_inputs(x, y));
  for (const auto& [name, value] : counts) QV_TRY(check_count<std::uint64_t>(name, value, 0));
  return Err(MlError::unsupported(std::string(LinearEntry<Params>::name) + " fit is not available yet"));
}

}  // namespace

Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const LinearRegressionParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_linear_regression(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const RidgeParams& p, MatrixView x, VectorView y,
                                                           const FitOptions& options) {
  return boxed(fit_ridge(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const RidgeCVParams& p, MatrixView x, VectorView y,
                                                           const FitOptions&) {
  return boxed(fit_ridge_cv(p, x, y));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const RidgeClassifierParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_ridge_classifier(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const ElasticNetParams& p, MatrixView x, VectorView y,
                                                           const FitOptions&) {
  return boxed(fit_elastic_net(p, x, y));
}

Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const LogisticRegressionParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_logistic_regression(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const SGDClassifierParams& p, MatrixView x, VectorView y,
                                                           const FitOptions& options) {
  return boxed(fit_sgd_classifier(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const SGDRegressorParams& p, MatrixView x, VectorView y,
                                                           const FitOptions& options) {
  return boxed(fit_sgd_regressor(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const PerceptronParams& p, MatrixView x, VectorView y,
                                                           const FitOptions& options) {
  return boxed(fit_sgd_classifier(as_sgd_classifier(p), x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const BayesianRidgeParams& p, MatrixView x, VectorView y,
                                                           const FitOptions&) {
  return not_available(p, x, y, {{"max_iter", p.max_iter}});
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const ARDRegressionParams& p, MatrixView x, VectorView y,
                                                           const FitOptions&) {
  return not_available(p, x, y, {{"max_iter", p.max_iter}});
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const HuberRegressorParams& p, MatrixView x, VectorView y,
                                                           const FitOptions&) {
  return not_available(p, x, y, {{"max_iter", p.max_iter}});
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const RANSACRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions&) {
  return not_available(p, x, y, {{"max_trials", p.max_trials}});
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const TheilSenRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions&) {
  return not_available(p, x, y, {{"max_subpopulation", p.max_subpopulation}});
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const TweedieRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_tweedie(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const PoissonRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_tweedie(as_tweedie(p, 1.0), x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const GammaRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_tweedie(as_tweedie(p, 2.0), x, y, options));
}

}  // namespace quorvel::ml::linear
