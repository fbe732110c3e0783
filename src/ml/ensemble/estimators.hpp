// The DynEstimator / DynFittedModel glue of the thirteen tree ensembles,
// their parameter maps and kinds (their registrations: registration.hpp).
//
//   record                  get_params                         with_params reads
//   RandomForest*           n_estimators (Int), oob_score (Bool) n_estimators (Int)
//   ExtraTrees*             n_estimators (Int)                 n_estimators (Int)
//   Bagging*                n_estimators (Int), max_samples,   n_estimators (Int)
//                           max_features (Float)
//   AdaBoostRegressor       n_estimators (Int),                n_estimators (Int)
//                           learning_rate (Float)
//   AdaBoostClassifier      the same                           n_estimators (Int), learning_rate (Float)
//   Voting*                 n_estimators (Int): the members    nothing
//   Stacking*               cv, n_estimators (Int): the base   cv (Int), passthrough (Bool)
//                           trees, passthrough (Bool)
//   IsolationForest         n_estimators (Int),                n_estimators (Int),
//                           contamination (Float)              contamination (Float)
//
// with_params copies the record and replaces a field only when the map
// holds its name with that kind (counts kept as given; the fit checks
// them); every other name and kind is ignored, and it never fails. Kinds:
// the regressors 1, the classifiers 0, IsolationForest 4. Fits read no
// FitOptions (and IsolationForest no y). Estimators and fitted models are
// immutable; one estimator may be fitted from many threads at once.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/isolation_forest.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"

namespace quorvel::ml::ensemble {

ParamMap get_params(const RandomForestRegressorParams& params);
ParamMap get_params(const RandomForestClassifierParams& params);
ParamMap get_params(const ExtraTreesParams& params);
ParamMap get_params(const BaggingParams& params);
RandomForestRegressorParams with_params(RandomForestRegressorParams params, const ParamMap& map);
RandomForestClassifierParams with_params(RandomForestClassifierParams params, const ParamMap& map);
ExtraTreesParams with_params(ExtraTreesParams params, const ParamMap& map);
BaggingParams with_params(BaggingParams params, const ParamMap& map);
ParamMap get_params(const AdaBoostRegressorParams& params);
ParamMap get_params(const AdaBoostClassifierParams& params);
ParamMap get_params(const VotingRegressorParams& params);
ParamMap get_params(const VotingClassifierParams& params);
ParamMap get_params(const StackingParams& params);
ParamMap get_params(const IsolationForestParams& params);
AdaBoostRegressorParams with_params(AdaBoostRegressorParams params, const ParamMap& map);
AdaBoostClassifierParams with_params(AdaBoostClassifierParams params, const ParamMap& map);
VotingRegressorParams with_params(VotingRegressorParams params, const ParamMap& map);
VotingClassifierParams with_params(VotingClassifierParams params, const ParamMap& map);
StackingParams with_params(StackingParams params, const ParamMap& map);
IsolationForestParams with_params(IsolationForestParams params, const ParamMap& map);

// The isolation forest fitted as a DynEstimator: y is not read.
inline Result<FittedIsolationForest, MlError> fit_isolation_forest_ignoring_y(const IsolationForestParams& params,
                                                                              MatrixView x, VectorView /*y*/) {
  return fit_isolation_forest(params, x);
}

// Per estimator: its record, fitted model, name, kind and fit.
#define QV_ENSEMBLE_TRAITS(Traits, Record, FittedModel, entry_name, entry_kind, fit_fn)           \
  struct Traits {                                                                                 \
    using Params = Record;                                                                        \
    using Fitted = FittedModel;                                                                   \
    static constexpr std::string_view name = entry_name;                                          \
    static constexpr EstimatorKind kind = EstimatorKind::entry_kind;                              \
    static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) { return fit_fn(p, x, y); } \
  };
QV_ENSEMBLE_TRAITS(RandomForestRegressorTraits, RandomForestRegressorParams, FittedRandomForestRegressor,
                   "RandomForestRegressor", Regressor, fit_random_forest_regressor)
QV_ENSEMBLE_TRAITS(RandomForestClassifierTraits, RandomForestClassifierParams, FittedRandomForestClassifier,
                   "RandomForestClassifier", Classifier, fit_random_forest_classifier)
QV_ENSEMBLE_TRAITS(ExtraTreesRegressorTraits, ExtraTreesParams, FittedExtraTreesRegressor, "ExtraTreesRegressor",
                   Regressor, fit_extra_trees_regressor)
QV_ENSEMBLE_TRAITS(ExtraTreesClassifierTraits, ExtraTreesParams, FittedExtraTreesClassifier, "ExtraTreesClassifier",
                   Classifier, fit_extra_trees_classifier)
QV_ENSEMBLE_TRAITS(BaggingRegressorTraits, BaggingParams, FittedBaggingRegressor, "BaggingRegressor", Regressor,
                   fit_bagging_regressor)
QV_ENSEMBLE_TRAITS(BaggingClassifierTraits, BaggingParams, FittedBaggingClassifier, "BaggingClassifier", Classifier,
                   fit_bagging_classifier)
QV_ENSEMBLE_TRAITS(AdaBoostRegressorTraits, AdaBoostRegressorParams, FittedAdaBoostRegressor, "AdaBoostRegressor",
                   Regressor, fit_adaboost_regressor)
QV_ENSEMBLE_TRAITS(AdaBoostClassifierTraits, AdaBoostClassifierParams, FittedAdaBoostClassifier,
                   "AdaBoostClassifier", Classifier, fit_adaboost_classifier)
QV_ENSEMBLE_TRAITS(VotingRegressorTraits, VotingRegressorParams, FittedVotingRegressor, "VotingRegressor", Regressor,
                   fit_voting_regressor)
QV_ENSEMBLE_TRAITS(VotingClassifierTraits, VotingClassifierParams, FittedVotingClassifier, "VotingClassifier",
                   Classifier, fit_voting_classifier)
QV_ENSEMBLE_TRAITS(StackingClassifierTraits, StackingParams, FittedStackingClassifier, "StackingClassifier",
                   Classifier, fit_stacking_classifier)
QV_ENSEMBLE_TRAITS(StackingRegressorTraits, StackingParams, FittedStackingRegressor, "StackingRegressor", Regressor,
                   fit_stacking_regressor)
QV_ENSEMBLE_TRAITS(IsolationForestTraits, IsolationForestParams, FittedIsolationForest, "IsolationForest",
                   OutlierDetector, fit_isolation_forest_ignoring_y)
#undef QV_ENSEMBLE_TRAITS

// A fitted ensemble behind the DynFittedModel table.
template <class Fitted>
class FittedEnsembleModel final : public DynFittedModel {
 public:
  explicit FittedEnsembleModel(Fitted model) : model_(std::move(model)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return model_.predict(x); }
  const Fitted& model() const noexcept { return model_; }

 private:
  Fitted model_;
};

template <class Traits>
class EnsembleEstimator final : public DynEstimator {
 public:
  using Params = typename Traits::Params;

  EnsembleEstimator() = default;
  explicit EnsembleEstimator(Params params) : params_(std::move(params)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& /*options*/) const override {
    QV_TRY_ASSIGN(auto fitted, Traits::fit(params_, x, y));
    return std::unique_ptr<DynFittedModel>(
        std::make_unique<FittedEnsembleModel<typename Traits::Fitted>>(std::move(fitted)));
  }
  ParamMap get_params() const override { return ensemble::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    return std::unique_ptr<DynEstimator>(std::make_unique<EnsembleEstimator>(ensemble::with_params(params_, map)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<EnsembleEstimator>(*this); }
  EstimatorKind kind() const override { return Traits::kind; }

  const Params& params() const noexcept { return params_; }

 private:
  Params params_;
};

using RandomForestRegressor = EnsembleEstimator<RandomForestRegressorTraits>;
using RandomForestClassifier = EnsembleEstimator<RandomForestClassifierTraits>;
using ExtraTreesRegressor = EnsembleEstimator<ExtraTreesRegressorTraits>;
using ExtraTreesClassifier = EnsembleEstimator<ExtraTreesClassifierTraits>;
using BaggingRegressor = EnsembleEstimator<BaggingRegressorTraits>;
using BaggingClassifier = EnsembleEstimator<BaggingClassifierTraits>;
using AdaBoostRegressor = EnsembleEstimator<AdaBoostRegressorTraits>;
using AdaBoostClassifier = EnsembleEstimator<AdaBoostClassifierTraits>;
using VotingRegressor = EnsembleEstimator<VotingRegressorTraits>;
using VotingClassifier = EnsembleEstimator<VotingClassifierTraits>;
using StackingClassifier = EnsembleEstimator<StackingClassifierTraits>;
using StackingRegressor = EnsembleEstimator<StackingRegressorTraits>;
using IsolationForest = EnsembleEstimator<IsolationForestTraits>;

}  // namespace quorvel::ml::ensemble
