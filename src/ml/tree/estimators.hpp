// The DynEstimator / DynFittedModel glue of the two CART trees, their
// parameter maps and kinds.
//
//   get_params   regressor: {"max_depth": Int or None, "min_samples_split": Int};
//                classifier: {"max_depth": Int or None}. min_node_size is
//                never exported.
//   with_params  from a copy of the record: "max_depth" as Int sets it, None
//                clears it; the regressor's "min_samples_split" as Int sets
//                it (the classifier ignores that name); any other kind or
//                name is ignored, nothing is checked (the fit checks the
//                counts) and it never fails.
//   kind         regressor 1, classifier 0.
//
// The estimators never change, so one may be fitted from many threads at
// once; the fitted models are immutable.
#pragma once

#include <memory>
#include <utility>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::tree {

ParamMap get_params(const DecisionTreeRegressorParams& params);
ParamMap get_params(const DecisionTreeClassifierParams& params);
DecisionTreeRegressorParams with_params(DecisionTreeRegressorParams params, const ParamMap& map);
DecisionTreeClassifierParams with_params(DecisionTreeClassifierParams params, const ParamMap& map);

// A fitted tree behind the DynFittedModel table.
template <class Fitted>
class FittedTreeModel final : public DynFittedModel {
 public:
  explicit FittedTreeModel(Fitted model) : model_(std::move(model)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return model_.predict(x); }
  const Fitted& model() const noexcept { return model_; }

 private:
  Fitted model_;
};

class DecisionTreeRegressorEstimator final : public DynEstimator {
 public:
  DecisionTreeRegressorEstimator() = default;
  explicit DecisionTreeRegressorEstimator(DecisionTreeRegressorParams params) : params_(params) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& options) const override;
  ParamMap get_params() const override { return tree::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override;
  std::unique_ptr<DynEstimator> clone_box() const override;
  EstimatorKind kind() const override { return EstimatorKind::Regressor; }

  const DecisionTreeRegressorParams& params() const noexcept { return params_; }

 private:
  DecisionTreeRegressorParams params_;
};

class DecisionTreeClassifierEstimator final : public DynEstimator {
 public:
  DecisionTreeClassifierEstimator() = default;
  explicit DecisionTreeClassifierEstimator(DecisionTreeClassifierParams params) : params_(params) {}

  // The options are not read.
  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& options) const override;
  ParamMap get_params() const override { return tree::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override;
  std::unique_ptr<DynEstimator> clone_box() const override;
  EstimatorKind kind() const override { return EstimatorKind::Classifier; }

  const DecisionTreeClassifierParams& params() const noexcept { return params_; }

 private:
  DecisionTreeClassifierParams params_;
};

}  // namespace quorvel::ml::tree
