/*
 * Connects the tree fits to the generic estimator interface and to name-keyed parameter maps. The
 * free get_params and with_params convert between a parameter record and a map, and the estimator
 * classes hold one such record. Their fit passes it to the matching fit function and boxes the
 * fitted tree in FittedTreeModel, while with_params and clone_box build new estimators and leave
 * the current one unchanged.
 */
#include "ml/tree/estimators.hpp"

namespace quorvel::ml::tree {
namespace {

ParamValue optional_int(const std::optional<std::int64_t>& v) {
  return v ? ParamValue::integer(*v) : ParamValue::none();
}

}  // namespace

ParamMap get_params(const DecisionTreeRegressorParams& params) {
  return {{"max_depth", optional_int(params.max_depth)},
          {"min_samples_split", ParamValue::integer(params.min_samples_split)}};
}

ParamMap get_params(const DecisionTreeClassifierParams& params) {
  return {{"max_depth", optional_int(params.max_depth)}};
}

// params is taken by value, so the edits land on a copy. Fields the map does not set keep the
// caller's values, including min_node_size, which has no map name here.
DecisionTreeRegressorParams with_params(DecisionTreeRegressorParams params, const ParamMap& map) {
  ParamReader(map).optional_count("max_depth", params.max_depth).count("min_samples_split", params.min_samples_split);
  return params;
}

DecisionTreeClassifierParams with_params(DecisionTreeClassifierParams params, const ParamMap& map) {
  ParamReader(map).optional_count("max_depth", params.max_depth);
  return params;
}

Result<std::unique_ptr<DynFittedModel>, MlError> DecisionTreeRegressorEstimator::fit(MatrixView x, VectorView y,
                                                                                     const FitOptions& options) const {
  // A failed fit returns its error here, before any model is allocated.
  QV_TRY_ASSIGN(auto fitted, fit_decision_tree_regressor(params_, x, y, options));
  return std::unique_ptr<DynFittedModel>(
      std::make_unique<FittedTreeModel<FittedDecisionTreeRegressor>>(std::move(fitted)));
}

Result<std::unique_ptr<DynEstimator>, MlError> DecisionTreeRegressorEstimator::with_params(
    const ParamMap& map) const {
  // The tree:: prefix is required: inside this class the plain name finds the member with_params,
  // which hides the free function.
  return std::unique_ptr<DynEstimator>(
      std::make_unique<DecisionTreeRegressorEstimator>(tree::with_params(params_, map)));
}

std::unique_ptr<DynEstimator> DecisionTreeRegressorEstimator::clone_box() const {
  return std::make_unique<DecisionTreeRegressorEstimator>(*this);
}

Result<std::unique_ptr<DynFittedModel>, MlError> DecisionTreeClassifierEstimator::fit(
    MatrixView x, VectorView y, const FitOptions& /*options*/) const {
  QV_TRY_ASSIGN(auto fitted, fit_decision_tree_classifier(params_, x, y));
  return std::unique_ptr<DynFittedModel>(
      std::make_unique<FittedTreeModel<FittedDecisionTreeClassifier>>(std::move(fitted)));
}

Result<std::unique_ptr<DynEstimator>, MlError> DecisionTreeClassifierEstimator::with_params(
    const ParamMap& map) const {
  return std::unique_ptr<DynEstimator>(
      std::make_unique<DecisionTreeClassifierEstimator>(tree::with_params(params_, map)));
}

// The copy owns its own parameter record, so it shares no state with this estimator.
std::unique_ptr<DynEstimator> DecisionTreeClassifierEstimator::clone_box() const {
  return std::make_unique<DecisionTreeClassifierEstimator>(*this);
}

}  // namespace quorvel::ml::tree
