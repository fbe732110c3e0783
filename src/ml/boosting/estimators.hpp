// The parameter maps of the five boosting estimators, the DynEstimator
// glue of the three registered ones and their registry constructors.
//
//   record                          get_params                   with_params reads
//   GradientBoostingRegressor       n_estimators, max_depth      n_estimators (Int), learning_rate
//                                   (Int), learning_rate (Float) (Float); not max_depth
//   DartRegressor                   the same, drop_rate,         all five
//                                   skip_drop (Float)
//   GradientBoostingClassifier      n_estimators, max_depth,     all three
//                                   learning_rate
//   HistGradientBoosting*           max_iter, max_bins (Int),    all three
//                                   learning_rate (Float)
//
// with_params copies the record and replaces a field only when the map
// holds its name with that kind; counts (max_bins too) are kept as the Int
// given and checked by the fit (300 bins is refused there, never cut to
// its low byte); it never fails. Registry constructors apply the same rule
// to the default record: GradientBoostingClassifier's defaults are 100
// stages, rate 0.1, depth 3; the histogram estimators' 100 rounds, rate
// 0.1, 255 bins, depth 6, min_samples_leaf 20, no l2, quantile bins, no
// GOSS, seed or constraints. Default-parameter maps: get_params of those
// defaults. Kinds: the classifiers 0, the regressor 1. Fits read no
// FitOptions. Estimators and fitted models are immutable.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "ml/boosting/classifier.hpp"
#include "ml/boosting/gradient_boosting.hpp"
#include "ml/boosting/hist_gradient_boosting.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::ml::boosting {

ParamMap get_params(const GradientBoostingRegressorParams& params);
ParamMap get_params(const DartRegressorParams& params);
ParamMap get_params(const GradientBoostingClassifierParams& params);
ParamMap get_params(const HistGradientBoostingRegressorParams& params);
ParamMap get_params(const HistGradientBoostingClassifierParams& params);
GradientBoostingRegressorParams with_params(GradientBoostingRegressorParams params, const ParamMap& map);
DartRegressorParams with_params(DartRegressorParams params, const ParamMap& map);
GradientBoostingClassifierParams with_params(GradientBoostingClassifierParams params, const ParamMap& map);
HistGradientBoostingRegressorParams with_params(HistGradientBoostingRegressorParams params, const ParamMap& map);
HistGradientBoostingClassifierParams with_params(HistGradientBoostingClassifierParams params, const ParamMap& map);

#define QV_BOOSTING_TRAITS(Traits, Record, FittedModel, entry_name, entry_kind, fit_fn)                \
  struct Traits {                                                                                      \
    using Params = Record;                                                                             \
    using Fitted = FittedModel;                                                                        \
    static constexpr std::string_view name = entry_name;                                               \
    static constexpr EstimatorKind kind = EstimatorKind::entry_kind;                                   \
    static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) { return fit_fn(p, x, y); } \
  };
QV_BOOSTING_TRAITS(GradientBoostingClassifierTraits, GradientBoostingClassifierParams,
                   FittedGradientBoostingClassifier, "GradientBoostingClassifier", Classifier,
                   fit_gradient_boosting_classifier)
QV_BOOSTING_TRAITS(HistGradientBoostingRegressorTraits, HistGradientBoostingRegressorParams,
                   FittedHistGradientBoostingRegressor, "HistGradientBoostingRegressor", Regressor,
                   fit_hist_gradient_boosting_regressor)
QV_BOOSTING_TRAITS(HistGradientBoostingClassifierTraits, HistGradientBoostingClassifierParams,
                   FittedHistGradientBoostingClassifier, "HistGradientBoostingClassifier", Classifier,
                   fit_hist_gradient_boosting_classifier)
#undef QV_BOOSTING_TRAITS

template <class Fitted>
class FittedBoostingModel final : public DynFittedModel {
 public:
  explicit FittedBoostingModel(Fitted model) : model_(std::move(model)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return model_.predict(x); }
  const Fitted& model() const noexcept { return model_; }

 private:
  Fitted model_;
};

template <class Traits>
class BoostingEstimator final : public DynEstimator {
 public:
  using Params = typename Traits::Params;

  BoostingEstimator() = default;
  explicit BoostingEstimator(Params params) : params_(std::move(params)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& /*options*/) const override {
    QV_TRY_ASSIGN(auto fitted, Traits::fit(params_, x, y));
    return std::unique_ptr<DynFittedModel>(
        std::make_unique<FittedBoostingModel<typename Traits::Fitted>>(std::move(fitted)));
  }
  ParamMap get_params() const override { return boosting::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    return std::unique_ptr<DynEstimator>(std::make_unique<BoostingEstimator>(boosting::with_params(params_, map)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<BoostingEstimator>(*this); }
  EstimatorKind kind() const override { return Traits::kind; }

  const Params& params() const noexcept { return params_; }

  // The registry's constructor: the defaults with the map applied.
  static Result<std::unique_ptr<DynEstimator>, MlError> from_params(const ParamMap& map) {
    return std::unique_ptr<DynEstimator>(std::make_unique<BoostingEstimator>(boosting::with_params(Params{}, map)));
  }
  static ParamMap default_params() { return boosting::get_params(Params{}); }

 private:
  Params params_;
};

using GradientBoostingClassifier = BoostingEstimator<GradientBoostingClassifierTraits>;
using HistGradientBoostingRegressor = BoostingEstimator<HistGradientBoostingRegressorTraits>;
using HistGradientBoostingClassifier = BoostingEstimator<HistGradientBoostingClassifierTraits>;

}  // namespace quorvel::ml::boosting
