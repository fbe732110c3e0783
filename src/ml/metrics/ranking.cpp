/*
 * Ranks samples by score, highest first, and sweeps down that order while accumulating true and
 * false positives into ROC or precision-recall points. The single-number scores are built on those
 * curves: roc_auc_score integrates one with auc, average_precision_score sums steps over the
 * other. A fixed table also gives names to metrics from here and from the classification and
 * regression code, for lookup at run time. Inputs are checked before any sorting, since the
 * ranking comparison needs scores without NaN.
 */
#include "ml/metrics/ranking.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/metrics/classification.hpp"
#include "ml/metrics/regression.hpp"
#include "ml/core/stable_sort.hpp"

namespace quorvel::ml::metrics {
namespace {

Result<void, MlError> checked_scores(VectorView y_true, VectorView y_score) {
  QV_TRY(check_score_lengths(y_true.size(), y_score.size()));
  QV_TRY(check_no_nan(y_true));
  return check_no_nan(y_score);
}

// Indices by score, highest first; ties keep their index order.
std::vector<std::size_t> ranking_order(VectorView y_score) {
  // Sorts indices rather than scores, so labels can be read in the same order without moving
  // either input. The comparison has its operands swapped to give descending order, and it is a
  // valid ordering only without NaN.
  std::vector<std::size_t> order(y_score.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  detail::stable_sort(order, [&](std::size_t a, std::size_t b) { return y_score[b] < y_score[a]; });
  return order;
}

}  // namespace

Result<void, MlError> check_score_lengths(std::size_t a, std::size_t b) {
  if (a != b) {
    return Err(MlError::dimension_mismatch("y_true has " + std::to_string(a) + " elements",
                                           "y_score has " + std::to_string(b) + " elements"));
  }
  if (a == 0) return Err(MlError::invalid_input("input arrays are empty"));
  return {};
}

Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_score, double pos_label) {
  QV_TRY(checked_scores(y_true, y_score));
  const std::size_t n = y_true.size();
  auto positive = [&](std::size_t i) { return std::fabs(y_true[i] - pos_label) < 1e-10; };
  std::size_t positives = 0;
  for (std::size_t i = 0; i < n; ++i) positives += positive(i);
  const std::size_t negatives = n - positives;
  // Both counts become divisors for the rates below, so neither may be zero.
  if (positives == 0 || negatives == 0) {
    return Err(MlError::invalid_input("ROC curve requires both positive and negative samples"));
  }
  std::vector<double> fps, tps, thresholds;
  fps.reserve(n + 1);
  tps.reserve(n + 1);
  thresholds.reserve(n + 1);
  double fp = 0, tp = 0;
  double previous = std::numeric_limits<double>::infinity();
  double last_score = 0;
  for (std::size_t i : ranking_order(y_score)) {
    const double s = y_score[i];
    // A point is written when the score changes, before the current sample is counted, so it holds
    // the totals of all samples down to the previous score. Tied samples thus enter as one step,
    // whatever their order. Labels {1, 0, 1, 0} with scores {0.9, 0.9, 0.5, 0.1} give (fp, tp)
    // points (0, 0), (1, 1), (1, 2) and, after the loop, (2, 2).
    if (std::fabs(s - previous) > 1e-15) {
      fps.push_back(fp);
      tps.push_back(tp);
      thresholds.push_back(previous);
    }
    if (positive(i)) {
      tp += 1;
    } else {
      fp += 1;
    }
    previous = s;
    last_score = s;
  }
  // The loop writes a point only on reaching a later score, so the last group has to be closed
  // here, where the totals equal the full class counts.
  fps.push_back(static_cast<double>(negatives));
  tps.push_back(static_cast<double>(positives));
  thresholds.push_back(last_score);
  RocCurve curve;
  curve.fpr.reserve(fps.size());
  curve.tpr.reserve(tps.size());
  for (double f : fps) curve.fpr.push_back(f / static_cast<double>(negatives));
  for (double t : tps) curve.tpr.push_back(t / static_cast<double>(positives));
  curve.thresholds = std::move(thresholds);
  return curve;
}

Result<double, MlError> auc(VectorView x, VectorView y) {
  QV_TRY(check_score_lengths(x.size(), y.size()));
  if (x.size() < 2) return Err(MlError::invalid_input("at least 2 points are required for AUC"));
  double area = 0;
  // The width is signed: descending x gives a negative area, and steps back in x subtract. For the
  // rates (0, 0), (0.5, 0.5), (0.5, 1), (1, 1) the terms are 0.125, 0 and 0.5, so the area is
  // 0.625.
  for (std::size_t i = 0; i + 1 < x.size(); ++i) area += (y[i + 1] + y[i]) * (x[i + 1] - x[i]) * 0.5;
  return area;
}

Result<double, MlError> roc_auc_score(VectorView y_true, VectorView y_score) {
  QV_TRY_ASSIGN(const RocCurve curve, roc_curve(y_true, y_score, 1.0));
  return auc(curve.fpr, curve.tpr);
}

Result<PrCurve, MlError> precision_recall_curve(VectorView y_true, VectorView y_score) {
  QV_TRY(checked_scores(y_true, y_score));
  const std::size_t n = y_true.size();
  std::size_t positives = 0;
  for (std::size_t i = 0; i < n; ++i) positives += y_true[i] > 0.5;
  // Recall divides by this count, so zero is refused before the sweep.
  if (positives == 0) return Err(MlError::invalid_input("precision-recall curve requires positive samples"));
  PrCurve curve;
  curve.precision.reserve(n + 1);
  curve.recall.reserve(n + 1);
  curve.thresholds.reserve(n);
  curve.precision.push_back(1.0);
  curve.recall.push_back(0.0);
  double tp = 0, fp = 0;
  for (std::size_t i : ranking_order(y_score)) {
    if (y_true[i] > 0.5) {
      tp += 1;
    } else {
      fp += 1;
    }
    // The current sample has just been counted, so tp + fp is at least 1. Labels {1, 0, 1} in
    // ranked order give precision 1, 1/2, 2/3 and recall 1/2, 1/2, 1.
    curve.precision.push_back(tp / (tp + fp));
    curve.recall.push_back(tp / static_cast<double>(positives));
    curve.thresholds.push_back(y_score[i]);
  }
  return curve;
}

Result<double, MlError> average_precision_score(VectorView y_true, VectorView y_score) {
  QV_TRY_ASSIGN(const PrCurve curve, precision_recall_curve(y_true, y_score));
  double ap = 0;
  // Starts at 1 because each step needs the recall before it; the curve's initial point supplies
  // the 0. Samples that are not positive leave recall unchanged and add nothing. Precision 1, 1/2,
  // 2/3 with recall 1/2, 1/2, 1 gives 0.5 + 0 + 1/3, about 0.833.
  for (std::size_t i = 1; i < curve.recall.size(); ++i) {
    ap += (curve.recall[i] - curve.recall[i - 1]) * curve.precision[i];
  }
  return ap;
}

namespace {

// Each entry gives name, function, greater_is_better and needs_scores, in the field order of
// Scorer. A metric must take exactly two views to fit MetricFn, so one with further parameters,
// such as jaccard_score, needs a wrapper first.
const std::vector<Scorer>& scorer_table() {
  // Built on first use; C++ guarantees one initialisation however many
  // threads arrive at once, and it is only read afterwards.
  static const std::vector<Scorer> table{
      {"accuracy", &accuracy_score, true, false},
      {"precision", &precision_score, true, false},
      {"recall", &recall_score, true, false},
      {"f1", &f1_score, true, false},
      {"roc_auc", &roc_auc_score, true, true},
      {"average_precision", &average_precision_score, true, true},
      {"r2", &r2_score, true, false},
      {"neg_mean_squared_error", &mean_squared_error, false, false},
      {"neg_mean_absolute_error", &mean_absolute_error, false, false},
      {"neg_root_mean_squared_error", &root_mean_squared_error, false, false},
      {"neg_log_loss", &log_loss, false, true},
      {"explained_variance", &explained_variance_score, true, false},
  };
  return table;
}

}  // namespace

Result<Scorer, MlError> get_scorer(std::string_view name) {
  for (const Scorer& s : scorer_table()) {
    // Returns a copy, so the caller's scorer is independent of the shared table.
    if (s.name == name) return s;
  }
  return Err(MlError::invalid_input("unknown scorer: '" + std::string(name) + "'"));
}

// The views point into the strings of the static table, which is not modified after it is built,
// so they remain valid after this call returns.
std::vector<std::string_view> scorer_names() {
  std::vector<std::string_view> names;
  for (const Scorer& s : scorer_table()) names.push_back(s.name);
  return names;
}

}  // namespace quorvel::ml::metrics
