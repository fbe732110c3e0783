// Random forests: CART trees (ml/tree/cart.hpp) fitted on bootstrap rows
// and on their own random columns; the regressor predicts the members'
// mean, the classifier the class with the largest share of their votes.
//
// Fit, in order: check_consistent_length(X, y), check_target(y), the
// counts (n_estimators >= 1, max_depth, max_features, min_samples_split
// >= 0: check_count's InvalidParameter), max_samples not NaN; then
//   k = min(d, max_features or ceil(sqrt(d))) columns per member;
//   n_draw = n x max_samples rounded half away from zero (regressor; n
//   when unset, and always n for the classifier), bounded by
//   check_dense_size(n_draw, max(k, 1)) before anything is drawn;
//   member seeds: kit::member_seeds(random_state), all drawn first;
//   member i, from MlRng(seed_i): n_draw rows uniform with replacement
//   (kit::draw_row), then the columns, shuffled_indices(d, k); the tree is
//   fitted on those rows, then those columns, with the forest's max_depth
//   and min_samples_split. The first failed member in member order fails
//   the fit: InvalidInput "tree {i} failed to fit: {error}" (regressor),
//   "tree {i} failed: {error}" (classifier), so max_samples 0.0 gives
//   "invalid input: tree 0 failed to fit: invalid input: X has 0 samples".
//   Classes: kit::ClassList of y (the truncated labels the members predict,
//   bit-pattern order). Out-of-bag, when oob_score: each member predicts
//   the rows it never drew, in member order; the regressor's score is the
//   R^2 of the per-row means (0.0 when those rows' targets are all equal),
//   the classifier's the accuracy of the later-wins vote against y, over
//   the rows that got a prediction (a prediction matching no class counts
//   for nothing); unset when no row got one. Importances: the share of all
//   (member, column) selections that fell on each column (they sum to 1).
// Predict: DimensionMismatch("{d} features", "{cols} features") when X has
//   fewer columns than at fit; surplus columns are ignored.
//
// Members are fitted and queried on the shared pool (kit::run_members);
// every sum, vote and score is formed in member order, so a random_state
// gives the same forest and predictions whatever the thread count. Records
// and fitted forests are immutable values, readable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/ensemble/kit/labels.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::ensemble {

struct RandomForestRegressorParams {
  std::optional<std::int64_t> max_depth = std::nullopt;
  // Unset: ceil(sqrt(d)).
  std::optional<std::int64_t> max_features = std::nullopt;
  // A fraction of the rows per member; unset: n draws.
  std::optional<double> max_samples = std::nullopt;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_estimators = 100;
  std::int64_t min_samples_split = 2;
  bool oob_score = false;
  friend bool operator==(const RandomForestRegressorParams&, const RandomForestRegressorParams&) = default;
};

struct RandomForestClassifierParams {
  std::optional<std::int64_t> max_depth = std::nullopt;
  std::optional<std::int64_t> max_features = std::nullopt;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_estimators = 100;
  std::int64_t min_samples_split = 2;
  bool oob_score = false;
  friend bool operator==(const RandomForestClassifierParams&, const RandomForestClassifierParams&) = default;
};

// One member: its tree, the training columns it reads (column j of its
// matrix is training column feature_indices[j], in draw order) and the
// rows it never drew (ascending; empty unless oob_score).
template <class Tree>
struct ForestTree {
  std::vector<std::size_t> feature_indices;
  std::vector<std::size_t> oob_indices;
  Tree tree;

  double predict_row(MatrixView x, std::size_t row) const {
    return tree.tree().walk([&](std::size_t c) { return x(row, feature_indices[c]); });
  }
};

struct FittedRandomForestRegressor {
  std::optional<double> oob_score = std::nullopt;
  std::vector<ForestTree<tree::FittedDecisionTreeRegressor>> trees;
  std::vector<double> feature_importances;
  std::size_t max_features = 0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedRandomForestClassifier {
  std::optional<double> oob_score = std::nullopt;
  std::vector<ForestTree<tree::FittedDecisionTreeClassifier>> trees;
  kit::ClassList classes;
  std::vector<double> feature_importances;
  std::size_t max_features = 0;
  std::size_t n_features = 0;

  std::size_t n_classes() const noexcept { return classes.size(); }
  // m x n_classes shares of the members' votes (column k: classes[k]).
  Result<Matrix, MlError> vote_fractions(MatrixView x) const;
  // The class with the largest share per row, later classes winning ties.
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  // kit::accuracy of predict(x) against y.
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

Result<FittedRandomForestRegressor, MlError> fit_random_forest_regressor(const RandomForestRegressorParams& params,
                                                                         MatrixView x, VectorView y);
Result<FittedRandomForestClassifier, MlError> fit_random_forest_classifier(
    const RandomForestClassifierParams& params, MatrixView x, VectorView y);

}  // namespace quorvel::ml::ensemble
