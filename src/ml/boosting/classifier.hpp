// GradientBoostingClassifier: log-loss gradient boosting of CART
// regression trees, one tree per score column and stage.
//
// Fit, in order: check_consistent_length, check_target(y); the counts and
// NaN rules of gradient_boosting.hpp (n_estimators, max_depth,
// min_samples_split >= 0; learning_rate, subsample not NaN), tol not NaN
// and a set early_stopping_start >= 0. Labels are truncated to signed
// integers (IntegerClasses, ascending); K = 1 score column for two
// classes, else one per class (K = 1 for one class too); initial scores
// ln(c1 / max(n - c1, 1e-15)) or ln(max(c_k / n, 1e-15)); F is n x K
// (check_dense_size). Per stage and column k: residuals b - sigmoid(F) or
// [class k] - softmax(F)[k] (the softmax taken afresh, so column k sees
// this stage's earlier columns), a subsample (draw_row_subsample), one tree
// (max_depth, min_samples_split, min_node_size 1), F[., k] = p *
// learning_rate + F[., k]. With early_stopping_start s, after each stage t
// >= s the mean training log loss (probabilities clipped to [1e-15, 1 -
// 1e-15]) below tol stops the fit with the stages done.
// predict_proba: DimensionMismatch("{d} features", "{cols} features")
//   unless X has the training column count; two classes m x 2 (1 - q, q),
//   else the softmax rows. predict: the later-wins argmax (ties and NaN to
//   the later class), the label as a float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::boosting {

struct GradientBoostingClassifierParams {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::optional<std::int64_t> early_stopping_start = std::nullopt;
  std::int64_t n_estimators = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 3;
  std::int64_t min_samples_split = 2;
  double subsample = 1.0;
  double tol = 1e-4;
  friend bool operator==(const GradientBoostingClassifierParams&, const GradientBoostingClassifierParams&) = default;
};

struct FittedGradientBoostingClassifier {
  std::vector<std::vector<tree::FittedDecisionTreeRegressor>> trees;  // one list per score column
  std::vector<double> initial_scores;
  std::vector<std::int64_t> classes;
  double learning_rate = 0.1;
  std::size_t n_features = 0;

  Result<Matrix, MlError> predict_proba(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

Result<FittedGradientBoostingClassifier, MlError> fit_gradient_boosting_classifier(
    const GradientBoostingClassifierParams& params, MatrixView x, VectorView y);

}  // namespace quorvel::ml::boosting
