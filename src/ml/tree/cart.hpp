// CART decision trees for regression and classification: two-way splits
// grown depth-first by an exhaustive search over every column and every
// threshold halfway between neighbouring distinct values (variance
// reduction for regression, Gini decrease for classification).
//
// Fit:
//   checks, in order: check_consistent_length(X, y), check_target(y) (a NaN
//   or infinite target or label is refused, never a NaN leaf or class 0),
//   then the counts: max_depth and min_samples_split (and the regressor's
//   min_node_size) must be >= 0 (check_count's InvalidParameter). X is not
//   checked: NaN cells are missing values and infinities sort as numbers.
//   A node becomes a leaf when it holds fewer than min_samples_split rows,
//   at the depth limit (max_depth, or 100 when unset), when it is pure
//   (classifier) or holds at most min_node_size rows (regressor), or when
//   no split has a gain > 0 or one side would be empty. Ties go to the
//   lowest column, then to the lowest threshold; a gap below 1e-15 between
//   neighbouring values gives no threshold.
//   Missing values: a NaN cell goes right, at fit and at predict. It counts
//   in a node's parent term and divisor but in neither side of the
//   regression gain; the Gini gain counts the missing rows on whichever
//   side scores the lower weighted Gini (left on a tie), though the rows
//   themselves still go right.
//   Labels: a label is truncated toward zero, saturating, into a signed
//   64-bit class (1.2 and 1.7 are class 1); a leaf holds the majority class
//   as a float, ties going to the larger label.
// Predict: DimensionMismatch("{n_features} features", "{cols} features")
//   unless X has exactly the training column count; then one value per row.
//
// Trees are flat pre-order node arrays (nodes.hpp): fit, predict and drop
// use explicit stacks, never recursion on the tree's depth. Records and
// fitted trees are immutable values; fits and predicts run on the calling
// thread, and a fitted tree may be read from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/tree/nodes.hpp"

namespace quorvel::ml::tree {

// The depth limit of a tree whose max_depth is unset.
inline constexpr std::uint64_t kDefaultDepthLimit = 100;

struct DecisionTreeRegressorParams {
  // Unset: the limit of 100.
  std::optional<std::int64_t> max_depth = std::nullopt;
  std::int64_t min_samples_split = 2;
  // A node is split only when it holds more rows than this.
  std::int64_t min_node_size = 1;
  friend bool operator==(const DecisionTreeRegressorParams&, const DecisionTreeRegressorParams&) = default;
};

struct DecisionTreeClassifierParams {
  std::optional<std::int64_t> max_depth = std::nullopt;
  std::int64_t min_samples_split = 2;
  friend bool operator==(const DecisionTreeClassifierParams&, const DecisionTreeClassifierParams&) = default;
};

class FittedDecisionTreeRegressor {
 public:
  FittedDecisionTreeRegressor(NodeTree tree, std::size_t n_features)
      : tree_(std::move(tree)), n_features_(n_features) {}

  // One prediction per row; DimensionMismatch on another column count.
  Result<std::vector<double>, MlError> predict(MatrixView x) const;

  const NodeTree& tree() const noexcept { return tree_; }
  std::size_t n_features() const noexcept { return n_features_; }

 private:
  NodeTree tree_;
  std::size_t n_features_;
};

class FittedDecisionTreeClassifier {
 public:
  FittedDecisionTreeClassifier(NodeTree tree, std::size_t n_features, std::size_t n_classes)
      : tree_(std::move(tree)), n_features_(n_features), n_classes_(n_classes) {}

  // One class label (a truncated training label, as a float) per row;
  // DimensionMismatch on another column count.
  Result<std::vector<double>, MlError> predict(MatrixView x) const;

  const NodeTree& tree() const noexcept { return tree_; }
  std::size_t n_features() const noexcept { return n_features_; }
  std::size_t n_classes() const noexcept { return n_classes_; }

 private:
  NodeTree tree_;
  std::size_t n_features_;
  std::size_t n_classes_;
};

// The Gini impurity of class counts summing to total: 1 - sum of
// (c_k / total)^2 in class order; 0 when total is 0.
double gini(std::span<const std::uint64_t> counts, std::uint64_t total);

// X: n x d, any strides, read in place; y: n targets or labels. The options
// are accepted and not read.
Result<FittedDecisionTreeRegressor, MlError> fit_decision_tree_regressor(const DecisionTreeRegressorParams& params,
                                                                         MatrixView x, VectorView y,
                                                                         const FitOptions& options = {});
Result<FittedDecisionTreeClassifier, MlError> fit_decision_tree_classifier(
    const DecisionTreeClassifierParams& params, MatrixView x, VectorView y);

}  // namespace quorvel::ml::tree
