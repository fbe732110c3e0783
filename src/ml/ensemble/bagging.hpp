// Bagging: CART trees (ml/tree/cart.hpp) each fitted on its own draw of
// rows and of columns; the regressor predicts the members' mean, the
// classifier the class with the largest share of their votes.
//
// Fit, in order: check_consistent_length(X, y), check_target(y), the
// counts (n_estimators >= 1, max_depth >= 0), max_samples and max_features
// not NaN; then n_draw = n x max_samples and k_draw = d x max_features,
// each rounded half away from zero into a saturating count, and the
// member's rows (n_draw with replacement under bootstrap, else min(n,
// n_draw) by shuffle) bounded by check_dense_size(rows, max(k, 1)) before
// anything is drawn. Seeds: kit::member_seeds(random_state). Member i, from
// MlRng(seed_i): the rows (kit::draw_row each, or shuffled_indices(n,
// n_draw)), then the columns shuffled_indices(d, k = min(d, max(1,
// k_draw))); its tree has the ensemble's max_depth and min_samples_split 2.
// The first failed member fails the fit with InvalidInput "bagged tree {i}
// failed: {error}" (max_samples 0.0: "invalid input: bagged tree 0 failed:
// invalid input: X has 0 samples"). Classes: kit::ClassList of y.
// Predict: DimensionMismatch("{d} features", "{cols} features") when X is
// narrower than at fit; surplus columns are ignored.
//
// Members are fitted and queried on the shared pool; sums and votes are
// formed in member order, so a random_state gives the same model whatever
// the thread count. Records and fitted models are immutable values.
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

// The record of both BaggingRegressor and BaggingClassifier.
struct BaggingParams {
  std::optional<std::int64_t> max_depth = std::nullopt;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_estimators = 10;
  // Fractions of the rows and of the columns per member.
  double max_samples = 1.0;
  double max_features = 1.0;
  // Rows with replacement; without, a shuffle's first rows.
  bool bootstrap = true;
  friend bool operator==(const BaggingParams&, const BaggingParams&) = default;
};

template <class Tree>
struct BaggedTree {
  std::vector<std::size_t> feature_indices;
  Tree tree;

  double predict_row(MatrixView x, std::size_t row) const {
    return tree.tree().walk([&](std::size_t c) { return x(row, feature_indices[c]); });
  }
};

struct FittedBaggingRegressor {
  std::vector<BaggedTree<tree::FittedDecisionTreeRegressor>> estimators;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedBaggingClassifier {
  std::vector<BaggedTree<tree::FittedDecisionTreeClassifier>> estimators;
  kit::ClassList classes;
  std::size_t n_features = 0;

  std::size_t n_classes() const noexcept { return classes.size(); }
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

Result<FittedBaggingRegressor, MlError> fit_bagging_regressor(const BaggingParams& params, MatrixView x, VectorView y);
Result<FittedBaggingClassifier, MlError> fit_bagging_classifier(const BaggingParams& params, MatrixView x,
                                                                VectorView y);

}  // namespace quorvel::ml::ensemble
