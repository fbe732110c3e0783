// Extremely randomised trees: every tree sees all rows and its own random
// columns, and every node tries each of its tree's columns with one drawn
// threshold instead of a searched one. The regressor averages the trees,
// the classifier lets them vote.
//
// Fit, in order: check_consistent_length(X, y), check_target(y), the
// counts (n_estimators >= 1; max_depth, max_features, min_samples_split
// >= 0); k = min(d, max_features or ceil(sqrt(d))); seeds from
// kit::member_seeds(random_state). Tree i, from MlRng(seed_i): columns =
// shuffled_indices(d, k); nodes grow in pre-order (left subtree first, the
// order of the draws) from all rows. A node is a leaf at the depth limit
// (max_depth, or 100), below min_samples_split rows, or when it is pure
// (regression: variance < 1e-15; classification: one class). Otherwise each
// tree column in order whose range over the node's rows (NaN skipped) is
// at least 1e-15 draws u = next_u64() and tries threshold lo + (hi - lo) x
// (u >> 11) x 2^-53 (rows <= it go left; NaN goes right); a try with an
// empty side is skipped; the best score wins (earlier column on a tie) if
// it is > 0: variance minus the children's summed squared error over the
// node size, or the Gini decrease. Its importance adds score x node size.
// Leaves hold the mean, or the majority class (the later class in
// kit::ClassList order on a tie). feature_importances: the trees'
// importances summed per training column, as shares of their total.
// Predict: DimensionMismatch("{d} features", "{cols} features") when X is
// narrower than at fit; surplus columns are ignored.
//
// Trees are built and queried on the shared pool; sums and votes are formed
// in tree order, so a random_state gives the same forest whatever the
// thread count. Records and fitted models are immutable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/ensemble/kit/labels.hpp"
#include "ml/tree/nodes.hpp"

namespace quorvel::ml::ensemble {

// The record of both ExtraTreesRegressor and ExtraTreesClassifier.
struct ExtraTreesParams {
  std::optional<std::int64_t> max_depth = std::nullopt;
  std::optional<std::int64_t> max_features = std::nullopt;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_estimators = 100;
  std::int64_t min_samples_split = 2;
  friend bool operator==(const ExtraTreesParams&, const ExtraTreesParams&) = default;
};

struct ExtraTree {
  // Per tree column (subset order): the sum of its splits' score x node size.
  std::vector<double> importances;
  // Split features count tree columns: tree column j is X's columns[j].
  tree::NodeTree root;
  std::vector<std::size_t> columns;

  double predict_row(MatrixView x, std::size_t row) const {
    return root.walk([&](std::size_t c) { return x(row, columns[c]); });
  }
};

struct FittedExtraTreesRegressor {
  std::vector<ExtraTree> trees;
  std::vector<double> feature_importances;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedExtraTreesClassifier {
  std::vector<ExtraTree> trees;
  kit::ClassList classes;
  std::vector<double> feature_importances;
  std::size_t n_features = 0;

  std::size_t n_classes() const noexcept { return classes.size(); }
  Result<Matrix, MlError> vote_fractions(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

Result<FittedExtraTreesRegressor, MlError> fit_extra_trees_regressor(const ExtraTreesParams& params, MatrixView x,
                                                                     VectorView y);
Result<FittedExtraTreesClassifier, MlError> fit_extra_trees_classifier(const ExtraTreesParams& params, MatrixView x,
                                                                       VectorView y);

}  // namespace quorvel::ml::ensemble
