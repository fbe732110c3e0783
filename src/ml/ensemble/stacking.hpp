// Stacking ensembles: base CART trees (TreeSpec, voting.hpp) whose
// out-of-fold predictions, optionally followed by the input columns, train
// a meta-learner that is itself a CART tree. All on the calling thread.
//
// Fit, in order: check_consistent_length(X, y), check_target(y); an empty
// base list: InvalidInput "StackingRegressor requires at least one base
// estimator" ("StackingClassifier ..."); cv < 2: InvalidParameter(cv,
// "must be >= 2"); fewer than 2 rows: InvalidInput "StackingRegressor
// requires at least 2 samples" (no two folds can be made); the
// classifier's classes (kit::ClassList, kept in the model). Then the
// folds of model_selection::kfold_split with min(n, cv) splits, unshuffled
// (contiguous test blocks, the first n mod k one row longer); every base
// spec is fitted on each fold's training rows and predicts its test rows,
// so each row gets one out-of-fold value per spec (a label for the
// classifier); every spec is fitted again on all rows (the base models);
// the meta tree (final_estimator; the regressors with min_node_size 1) is
// fitted on the B out-of-fold columns, followed with passthrough by X's d
// columns. A tree's error is returned unchanged.
// Predict: DimensionMismatch("{d} features", "{cols} features") unless X
//   has the training column count; the base models' predictions (then X's
//   columns with passthrough) go through the meta tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/ensemble/kit/labels.hpp"
#include "ml/ensemble/voting.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::ensemble {

struct StackingParams {
  TreeSpec final_estimator{3, 2};
  std::vector<TreeSpec> estimators{{3, 2}, {5, 2}};
  std::int64_t cv = 5;
  bool passthrough = false;
  friend bool operator==(const StackingParams&, const StackingParams&) = default;
};

struct FittedStackingRegressor {
  std::vector<tree::FittedDecisionTreeRegressor> base_models;
  tree::FittedDecisionTreeRegressor final_model{tree::NodeTree(), 0};
  std::size_t n_features = 0;
  bool passthrough = false;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedStackingClassifier {
  std::vector<tree::FittedDecisionTreeClassifier> base_models;
  kit::ClassList classes;
  tree::FittedDecisionTreeClassifier final_model{tree::NodeTree(), 0, 0};
  std::size_t n_features = 0;
  bool passthrough = false;

  std::size_t n_classes() const noexcept { return classes.size(); }
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  // kit::accuracy of predict(x) against y.
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

Result<FittedStackingRegressor, MlError> fit_stacking_regressor(const StackingParams& params, MatrixView x,
                                                                VectorView y);
Result<FittedStackingClassifier, MlError> fit_stacking_classifier(const StackingParams& params, MatrixView x,
                                                                  VectorView y);

}  // namespace quorvel::ml::ensemble
