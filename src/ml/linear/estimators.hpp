// The DynEstimator / DynFittedModel glue of the seventeen linear records.
//
// LinearEstimator<Params> owns one record: fit runs the record's fit and
// boxes the fitted model in a FittedLinearModel (predict forwards to the
// model's predict), an error passing through unchanged and nothing boxed;
// get_params / with_params are the record's (params.hpp); clone_box copies
// the record; kind is the entry's. The estimator is never changed, so one
// may be fitted from many threads at once.
//
// Every record's fit is built (least_squares.hpp, elastic_net.hpp,
// logistic.hpp, glm.hpp, sgd.hpp, robust/robust.hpp, bayes/bayes.hpp).
// RidgeCV and ElasticNet read no FitOptions; the robust and Bayesian fits
// only check sample_weight.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/linear/bayes/bayes.hpp"
#include "ml/linear/glm.hpp"
#include "ml/linear/logistic.hpp"
#include "ml/linear/params.hpp"
#include "ml/linear/predict.hpp"
#include "ml/linear/robust/robust.hpp"
#include "ml/linear/sgd.hpp"

namespace quorvel::ml::linear {

// Name and kind of each record's registry entry.
template <class Params>
struct LinearEntry;
#define QV_LINEAR_ENTRY(Record, entry_name, entry_kind)                 \
  template <>                                                           \
  struct LinearEntry<Record> {                                          \
    static constexpr std::string_view name = entry_name;                \
    static constexpr EstimatorKind kind = EstimatorKind::entry_kind;    \
  };
QV_LINEAR_ENTRY(LinearRegressionParams, "LinearRegression", Regressor)
QV_LINEAR_ENTRY(RidgeCVParams, "RidgeCV", Regressor)
QV_LINEAR_ENTRY(RidgeClassifierParams, "RidgeClassifier", Classifier)
QV_LINEAR_ENTRY(ElasticNetParams, "ElasticNet", Regressor)
QV_LINEAR_ENTRY(LogisticRegressionParams, "LogisticRegression", Classifier)
QV_LINEAR_ENTRY(SGDClassifierParams, "SGDClassifier", Classifier)
QV_LINEAR_ENTRY(SGDRegressorParams, "SGDRegressor", Regressor)
QV_LINEAR_ENTRY(PerceptronParams, "Perceptron", Classifier)
QV_LINEAR_ENTRY(BayesianRidgeParams, "BayesianRidge", Regressor)
QV_LINEAR_ENTRY(ARDRegressionParams, "ARDRegression", Regressor)
QV_LINEAR_ENTRY(HuberRegressorParams, "HuberRegressor", Regressor)
QV_LINEAR_ENTRY(RidgeParams, "Ridge", Regressor)
QV_LINEAR_ENTRY(RANSACRegressorParams, "RANSACRegressor", Regressor)
QV_LINEAR_ENTRY(TheilSenRegressorParams, "TheilSenRegressor", Regressor)
QV_LINEAR_ENTRY(TweedieRegressorParams, "TweedieRegressor", Regressor)
QV_LINEAR_ENTRY(PoissonRegressorParams, "PoissonRegressor", Regressor)
QV_LINEAR_ENTRY(GammaRegressorParams, "GammaRegressor", Regressor)
#undef QV_LINEAR_ENTRY

// A fitted model behind the DynFittedModel table.
template <class Fitted>
class FittedLinearModel final : public DynFittedModel {
 public:
  explicit FittedLinearModel(Fitted model) : model_(std::move(model)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return linear::predict(model_, x); }
  const Fitted& model() const noexcept { return model_; }

 private:
  Fitted model_;
};

// One per record: the record's fit, boxed.
#define QV_LINEAR_FIT(Record)                                                                             \
  Result<std::unique_ptr<DynFittedModel>, MlError> fit_boxed(const Record& params, MatrixView x, VectorView y, \
                                                             const FitOptions& options);
QV_LINEAR_FIT(LinearRegressionParams)
QV_LINEAR_FIT(RidgeCVParams)
QV_LINEAR_FIT(RidgeClassifierParams)
QV_LINEAR_FIT(ElasticNetParams)
QV_LINEAR_FIT(LogisticRegressionParams)
QV_LINEAR_FIT(SGDClassifierParams)
QV_LINEAR_FIT(SGDRegressorParams)
QV_LINEAR_FIT(PerceptronParams)
QV_LINEAR_FIT(BayesianRidgeParams)
QV_LINEAR_FIT(ARDRegressionParams)
QV_LINEAR_FIT(HuberRegressorParams)
QV_LINEAR_FIT(RidgeParams)
QV_LINEAR_FIT(RANSACRegressorParams)
QV_LINEAR_FIT(TheilSenRegressorParams)
QV_LINEAR_FIT(TweedieRegressorParams)
QV_LINEAR_FIT(PoissonRegressorParams)
QV_LINEAR_FIT(GammaRegressorParams)
#undef QV_LINEAR_FIT

template <class Params>
class LinearEstimator final : public DynEstimator {
 public:
  LinearEstimator() = default;
  explicit LinearEstimator(Params params) : params_(std::move(params)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& options) const override {
    return fit_boxed(params_, x, y, options);
  }
  ParamMap get_params() const override { return linear::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    return std::unique_ptr<DynEstimator>(std::make_unique<LinearEstimator>(linear::with_params(params_, map)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<LinearEstimator>(*this); }
  EstimatorKind kind() const override { return LinearEntry<Params>::kind; }

  const Params& params() const noexcept { return params_; }

 private:
  Params params_;
};

}  // namespace quorvel::ml::linear
