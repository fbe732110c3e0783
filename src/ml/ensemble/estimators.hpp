// The DynEstimator / DynFittedModel glue of the six tree ensembles, their
// parameter maps and kinds. Their registrations are made with the other
// ensembles'.
//
//   record                  get_params                         with_params reads
//   RandomForest*           n_estimators (Int), oob_score (Bool) n_estimators (Int)
//   ExtraTrees*             n_estimators (Int)                 n_estimators (Int)
//   Bagging*                n_estimators (Int), max_samples,   n_estimators (Int)
//                           max_features (Float)
//
// with_params copies the record and replaces n_estimators only when the
// map holds it as an Int (kept as given; the fit refuses one below 1);
// every other name and kind is ignored, and it never fails. Kinds: the
// regressors 1, the classifiers 0. Fits read no FitOptions. Estimators and
// fitted models are immutable; one estimator may be fitted from many
// threads at once.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/random_forest.hpp"

namespace quorvel::ml::ensemble {

ParamMap get_params(const RandomForestRegressorParams& params);
ParamMap get_params(const RandomForestClassifierParams& params);
ParamMap get_params(const ExtraTreesParams& params);
ParamMap get_params(const BaggingParams& params);
RandomForestRegressorParams with_params(RandomForestRegressorParams params, const ParamMap& map);
RandomForestClassifierParams with_params(RandomForestClassifierParams params, const ParamMap& map);
ExtraTreesParams with_params(ExtraTreesParams params, const ParamMap& map);
BaggingParams with_params(BaggingParams params, const ParamMap& map);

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

}  // namespace quorvel::ml::ensemble
