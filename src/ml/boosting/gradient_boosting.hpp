// Classic gradient boosting of CART regression trees (ml/tree/cart.hpp):
// GradientBoostingRegressor and DartRegressor, and the residual and row
// subsample rules that the classifier (classifier.hpp) shares.
//
// pseudo_residuals, d = y - F: squared error d; absolute error +1 / -1 by
// the sign of y - F, 0 when equal or NaN; Huber d when |d| <= delta, else
// delta with d's sign bit, NaN for a NaN d.
// draw_row_subsample: subsample < 1 (NaN is not): round(n subsample)
// (halves away from zero, saturating, at least 1, at most n) rows of
// shuffled_indices(n, .); otherwise 0 .. n - 1 and no draw.
//
// Fits, in order: check_consistent_length, check_target(y); a monotone
// list of another length than d: InvalidParameter(monotone_constraints,
// "length {l} does not match n_features {d}") (the lists are checked and
// kept; CART trees take no constraint, so they change no tree); the counts
// (check_count >= 0: n_estimators, max_depth, min_samples_split); NaN
// refused for learning_rate, subsample, a Huber delta, and DART's
// drop_rate and skip_drop (other values, such as rates >= 1 or <= 0, act
// as the rules say). Every loss starts from the mean of y; one
// make_rng(random_state) per fit, created even when nothing is drawn.
// GradientBoostingRegressor: per stage residuals, a subsample, one tree
//   (max_depth, min_samples_split, min_node_size 1) on the drawn rows in
//   draw order, F += p * learning_rate on every row.
// DartRegressor: per stage k, one draw u: skip_drop > u skips dropout;
//   otherwise (k > 0) each tree l < k is dropped when drop_rate > a draw,
//   and with none dropped tree min(k - 1, floor(k u)) of one more draw is;
//   F = base + the kept trees' weight * prediction, in order; residuals,
//   then the subsample draws, one tree; m dropped trees have their weights
//   times m / (m + 1) and the new tree learning_rate / (m + 1) (m = 0:
//   learning_rate). Each tree's training predictions are kept (stages x
//   rows, bounded by check_dense_size before the first stage) instead of
//   walking every kept tree again at every stage: the same numbers.
// Predicts: DimensionMismatch("{d} features", "{cols} features") unless X
//   has the training column count; base + each tree's weight * prediction.
//
// Fits and predicts run on the calling thread; records and fitted models
// are immutable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::boosting {

struct BoostingLoss {
  enum class Kind : std::uint8_t { SquaredError, AbsoluteError, Huber };
  Kind kind = Kind::SquaredError;
  double delta = 1.0;  // Huber only
  friend bool operator==(const BoostingLoss&, const BoostingLoss&) = default;
};

struct GradientBoostingRegressorParams {
  std::optional<std::uint64_t> random_state = std::nullopt;
  BoostingLoss loss = {};
  std::optional<std::vector<std::uint8_t>> monotone_constraints = std::nullopt;
  std::int64_t n_estimators = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 3;
  std::int64_t min_samples_split = 2;
  double subsample = 1.0;
  friend bool operator==(const GradientBoostingRegressorParams&, const GradientBoostingRegressorParams&) = default;
};

struct DartRegressorParams {
  std::optional<std::uint64_t> random_state = std::nullopt;
  BoostingLoss loss = {};
  std::optional<std::vector<std::uint8_t>> monotone_constraints = std::nullopt;
  std::int64_t n_estimators = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 3;
  std::int64_t min_samples_split = 2;
  double subsample = 1.0;
  double drop_rate = 0.1;
  double skip_drop = 0.5;
  friend bool operator==(const DartRegressorParams&, const DartRegressorParams&) = default;
};

struct FittedGradientBoostingRegressor {
  std::vector<tree::FittedDecisionTreeRegressor> trees;
  double learning_rate = 0.1;
  double base_score = 0.0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedDartRegressor {
  std::vector<tree::FittedDecisionTreeRegressor> trees;
  std::vector<double> tree_weights;
  double base_score = 0.0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

std::vector<double> pseudo_residuals(const BoostingLoss& loss, VectorView y, std::span<const double> f);
std::vector<std::size_t> draw_row_subsample(MlRng& rng, std::size_t n, double subsample);

Result<FittedGradientBoostingRegressor, MlError> fit_gradient_boosting_regressor(
    const GradientBoostingRegressorParams& params, MatrixView x, VectorView y);
Result<FittedDartRegressor, MlError> fit_dart_regressor(const DartRegressorParams& params, MatrixView x, VectorView y);

namespace detail {
// The shared pieces of the three fits.
struct StageCounts {
  std::size_t n_estimators = 0;
  tree::DecisionTreeRegressorParams tree;
};
Result<StageCounts, MlError> check_stages(std::int64_t n_estimators, std::int64_t max_depth,
                                          std::int64_t min_samples_split, double learning_rate, double subsample);
Result<void, MlError> check_constraints(const std::optional<std::vector<std::uint8_t>>& constraints, std::size_t d);
Result<void, MlError> check_width(std::size_t n_features, MatrixView x);
// The rows of x and r at `rows`, in that order.
Matrix gather_rows(MatrixView x, std::span<const std::size_t> rows);
std::vector<double> gather(std::span<const double> r, std::span<const std::size_t> rows);
}  // namespace detail

}  // namespace quorvel::ml::boosting
