// The histogram gradient-boosting estimators: Newton boosting of the
// histogram trees of hist.hpp, on the squared error (regressor) and the
// logistic or softmax loss (classifier). Features are binned once per fit;
// every round works on the one-byte codes.
//
// Regressor fit, in order: check_consistent_length, check_target(y); a
// monotone list of another length than d: InvalidParameter
// (monotone_constraints, "length {l} does not match n_features {d}");
// with GOSS: top_rate, then other_rate outside [0, 1] or NaN ("must be in
// [0, 1], got {v}"), a sum above 1 ("top_rate + other_rate", "must be <=
// 1.0, got {sum}") or of 0 ("must be > 0, got 0": no row would be sampled,
// and every leaf would be 0 / 0); the counts (check_count): max_iter,
// max_depth, min_samples_leaf >= 0, max_bins in 0 .. 255 (kept as the Int
// given, never cut to its low byte); learning_rate and l2_regularization
// not NaN. Then base_score = mean(y); one make_rng(random_state); per
// round g = F - y, h = 1, the sample list (all rows ascending, or GOSS:
// rows by |g| descending, stable, the first ceil(a n) kept, ceil(b n) of
// the rest drawn by a partial shuffle, u = (next_u64 >> 11) 2^-53, j = i +
// min(floor(u m), m - 1), their g and h times (1 - a) / b), one tree, and
// F += learning_rate * tree for every row. max_iter 0 predicts the mean.
// Classifier fit: the same data checks and counts; labels truncated to
// signed integers (IntegerClasses, ascending); C = 1 score column for two
// classes, K otherwise (K = 1 included); initial scores ln(c1 / max(n -
// c1, 1e-15)) or ln(max(c_k / n, 1e-15)); per round and column, the
// gradients of the current scores (the softmax recomputed before each
// column, so a column sees the trees of the earlier columns of its round),
// h floored at 1e-15, one tree on all rows.
// Predicts: DimensionMismatch("{d} features", "{cols} features") unless X
//   has the training column count (predict_proba too); rows are coded with
//   the training thresholds and scored as tasks on the shared pool, each
//   row's sum in tree order, so results do not depend on the thread count.
//   predict_proba: two classes m x 2 (1 - p, p), else the softmax rows;
//   predict: the later-wins argmax (ties to the later class; K = 1 its
//   label), as a float.
//
// Fits run serially (each round needs the last); records and fitted models
// are immutable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/boosting/hist.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::boosting {

struct GossRates {
  double top_rate = 0.2;
  double other_rate = 0.1;
  friend bool operator==(const GossRates&, const GossRates&) = default;
};

struct HistGradientBoostingRegressorParams {
  std::int64_t max_iter = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 6;
  std::int64_t max_bins = 255;
  std::int64_t min_samples_leaf = 20;
  double l2_regularization = 0.0;
  bool uniform_bins = false;
  std::optional<GossRates> goss = std::nullopt;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::optional<std::vector<std::uint8_t>> monotone_constraints = std::nullopt;
  friend bool operator==(const HistGradientBoostingRegressorParams&,
                         const HistGradientBoostingRegressorParams&) = default;
};

struct HistGradientBoostingClassifierParams {
  std::int64_t max_iter = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 6;
  std::int64_t max_bins = 255;
  std::int64_t min_samples_leaf = 20;
  double l2_regularization = 0.0;
  bool uniform_bins = false;
  friend bool operator==(const HistGradientBoostingClassifierParams&,
                         const HistGradientBoostingClassifierParams&) = default;
};

struct FittedHistGradientBoostingRegressor {
  std::vector<HistTree> trees;
  std::vector<FeatureBins> feature_bins;
  double learning_rate = 0.1;
  double base_score = 0.0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedHistGradientBoostingClassifier {
  std::vector<std::vector<HistTree>> trees;  // one list per score column
  std::vector<FeatureBins> feature_bins;
  std::vector<double> initial_scores;
  std::vector<std::int64_t> classes;
  double learning_rate = 0.1;
  std::size_t n_features = 0;

  Result<Matrix, MlError> predict_proba(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

// The GOSS sample list of one round (the rule above); scales the drawn
// rows' g and h in place.
std::vector<std::size_t> goss_samples(const GossRates& rates, std::vector<double>& g, std::vector<double>& h,
                                      MlRng& rng);

Result<FittedHistGradientBoostingRegressor, MlError> fit_hist_gradient_boosting_regressor(
    const HistGradientBoostingRegressorParams& params, MatrixView x, VectorView y);
Result<FittedHistGradientBoostingClassifier, MlError> fit_hist_gradient_boosting_classifier(
    const HistGradientBoostingClassifierParams& params, MatrixView x, VectorView y);

}  // namespace quorvel::ml::boosting
