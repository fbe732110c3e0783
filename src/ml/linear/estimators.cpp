/*
 * Connects each linear parameter record to its fit function and hides the type of the fitted model
 * behind DynFittedModel. LinearEstimator::fit calls fit_boxed with its own record, and overload
 * resolution on the record type picks the function here. That function runs the typed fit, then
 * hands the result to boxed, which either passes the error on or moves the model to the heap.
 * Nothing here checks input or keeps state, so the checks and their order belong to the fits.
 */
#include "ml/linear/estimators.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linear/elastic_net.hpp"
#include "ml/linear/glm.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/logistic.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/robust/robust.hpp"
#include "ml/linear/sgd.hpp"
#include "ml/linear/bayes/bayes.hpp"

namespace quorvel::ml::linear {
namespace {

// Fitted is deduced from the fit's return type, so an overload never names its model type. The
// call in FittedLinearModel::predict is the qualified linear::predict, which argument-dependent
// lookup does not extend. A new fitted type therefore needs its predict overload declared ahead of
// that class template in estimators.hpp, or this instantiation fails to compile.
template <class Fitted>
Result<std::unique_ptr<DynFittedModel>, MlError> boxed(Result<Fitted, MlError> fitted) {
  // The error has to leave first, because the dereference below is valid only for a result that
  // holds a model.
  if (!fitted) return Err(std::move(fitted).error());
  // The model is moved twice, into the constructor argument and then into the box, so its
  // coefficient vectors are not copied. The caller owns the box through the base pointer.
  return std::unique_ptr<DynFittedModel>(std::make_unique<FittedLinearModel<Fitted>>(std::move(*fitted)));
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
// The options are unnamed because fit_ridge_cv takes none. The parameter stays so that
// LinearEstimator::fit can call every record's overload with the same four arguments.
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
  // The record is first converted to an SGD classifier record and then fitted by the same function
  // as SGDClassifierParams. Both records thus box the same model type, and a change to that fit
  // reaches both.
  return boxed(fit_sgd_classifier(as_sgd_classifier(p), x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const BayesianRidgeParams& p, MatrixView x, VectorView y,
                                                           const FitOptions& options) {
  return boxed(fit_bayesian_ridge(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const ARDRegressionParams& p, MatrixView x, VectorView y,
                                                           const FitOptions& options) {
  return boxed(fit_ard(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const HuberRegressorParams& p, MatrixView x, VectorView y,
                                                           const FitOptions& options) {
  return boxed(fit_huber(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const RANSACRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_ransac(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const TheilSenRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_theil_sen(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const TweedieRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_tweedie(p, x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const PoissonRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  // An exact 1.0 lands in the power 1 branch of the deviance and the residual, and it also meets
  // the power >= 1 test that makes fit_tweedie refuse negative targets. The converted record is a
  // temporary that lives until the fit has returned.
  return boxed(fit_tweedie(as_tweedie(p, 1.0), x, y, options));
}
Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const GammaRegressorParams& p, MatrixView x,
                                                           VectorView y, const FitOptions& options) {
  return boxed(fit_tweedie(as_tweedie(p, 2.0), x, y, options));
}

}  // namespace quorvel::ml::linear
