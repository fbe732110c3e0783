// The ranking metrics, their curves, and the named scorers.
//
// Ranking order: indices sorted by score descending with a stable sort (ties
// keep their index order). The length check here says "y_score" for the
// second input and "input arrays are empty" for two empty ones; NaN in
// either input is then refused (metrics.hpp).
//
//   roc_curve: positives are labels within 1e-10 of pos_label; without both
//   positives and negatives InvalidInput "ROC curve requires both positive and
//   negative samples". Points start at (0, 0) with threshold +inf; scores
//   within 1e-15 of their predecessor form one point; the last point is
//   (1, 1) at the last score.
//   auc: the trapezoid sum in index order (x is not sorted); fewer than 2
//   points: InvalidInput "at least 2 points are required for AUC".
//   roc_auc_score: auc of the ROC curve with pos_label 1.0.
//   precision_recall_curve: positives are labels > 0.5; none: InvalidInput
//   "precision-recall curve requires positive samples". One point per sample
//   (ties are not merged), after a first point of precision 1 and recall 0;
//   the thresholds have no entry for that first point.
//   average_precision_score: sum of (recall_i - recall_{i-1}) * precision_i,
//   so tied scores count in their input order.
//
// get_scorer(name): the named scorer, or InvalidInput "unknown scorer:
// '{name}'" (names are case-sensitive). Its metric gives the metric's own
// value ("neg_mean_squared_error" gives the positive error); a consumer
// negates it when greater_is_better is false. The table is built once,
// thread-safely, and read without locks afterwards.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::metrics {

struct RocCurve {
  std::vector<double> fpr;
  std::vector<double> tpr;
  std::vector<double> thresholds;
};

struct PrCurve {
  std::vector<double> precision;  // n + 1
  std::vector<double> recall;     // n + 1
  std::vector<double> thresholds; // n
};

// a = length of y_true, b = of y_score.
Result<void, MlError> check_score_lengths(std::size_t a, std::size_t b);

Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_score, double pos_label);
Result<double, MlError> auc(VectorView x, VectorView y);
Result<double, MlError> roc_auc_score(VectorView y_true, VectorView y_score);
Result<PrCurve, MlError> precision_recall_curve(VectorView y_true, VectorView y_score);
Result<double, MlError> average_precision_score(VectorView y_true, VectorView y_score);

using MetricFn = Result<double, MlError> (*)(VectorView y_true, VectorView y_pred);

struct Scorer {
  std::string name;
  MetricFn metric = nullptr;
  bool greater_is_better = true;
  // The second input is a continuous score or probability, not a label.
  bool needs_scores = false;

  Result<double, MlError> score(VectorView y_true, VectorView y_pred) const { return metric(y_true, y_pred); }
};

Result<Scorer, MlError> get_scorer(std::string_view name);
// The scorers' names in table order.
std::vector<std::string_view> scorer_names();

}  // namespace quorvel::ml::metrics
