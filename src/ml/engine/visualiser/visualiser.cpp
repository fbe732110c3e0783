/*
 * Turns arrays of true values, predictions, scores or importances into plain result structs that a
 * chart can be drawn from. The entry functions validate first and then fill a local struct that is
 * returned by value, so no state is shared and the calls need no order. Those that take a pair of
 * arrays pass them through one common length and emptiness check, which later divisions by the
 * sample count rely on. Per-class counts and the ROC curve come from the metrics library; the
 * remaining figures are computed here.
 */
#include "ml/engine/visualiser/visualiser.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <string_view>

#include "ml/core/checks.hpp"
#include "ml/core/stable_sort.hpp"
#include "ml/metrics/classification.hpp"

namespace quorvel::ml::engine {

namespace {

// Absolute limit under which a spread counts as zero. It guards the division by ss_tot in the
// scatter and by the bin width in the histogram.
constexpr double kFlat = 1e-15;

// Sizes are compared before emptiness, so 0 against 3 elements is a dimension mismatch, and the
// emptiness error means that both inputs are empty. Success guarantees at least one sample.
Result<void, MlError> check_pair(std::size_t a, std::size_t b, std::string_view second = "y_pred") {
  if (a != b)
    return Err(MlError::dimension_mismatch("y_true has " + std::to_string(a) + " elements",
                                           std::string(second) + " has " + std::to_string(b) + " elements"));
  if (a == 0) return Err(MlError::invalid_input("input arrays are empty"));
  return {};
}

// A zero denominator yields 0 instead of NaN, so a class that was never predicted gets precision 0
// and the averages built on it stay finite.
double ratio(std::uint64_t num, std::uint64_t den) {
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

}  // namespace

Result<ConfusionMatrixData, MlError> confusion_matrix(VectorView y_true, VectorView y_pred, VectorView labels) {
  QV_TRY(check_pair(y_true.size(), y_pred.size()));
  if (labels.empty()) return Err(MlError::invalid_input("labels array is empty"));
  ConfusionMatrixData out;
  out.labels = labels.to_vector();
  const std::size_t k = out.labels.size();
  // Must stay ahead of the k * k allocation below, so that a refused size allocates nothing.
  QV_TRY(check_dense_size(k, k));
  // A repeated label counts at its last position, as in the report.
  std::unordered_map<double, std::size_t> position;
  position.reserve(k);
  // With labels {0, 1, 0} the value 0 ends at position 2. The matrix is still 3 x 3, and row and
  // column 0 stay zero.
  for (std::size_t i = 0; i < k; ++i) position[out.labels[i]] = i;
  out.matrix.assign(k * k, 0);
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    const auto a = position.find(y_true[i]);
    // A pair with either value outside the labels is skipped, so the matrix may sum to less than
    // the number of samples.
    if (a == position.end()) continue;
    const auto b = position.find(y_pred[i]);
    if (b == position.end()) continue;
    // With k = 3, actual position 1 and predicted position 2 raise element 1 * 3 + 2 = 5.
    ++out.matrix[a->second * k + b->second];
  }
  return out;
}

Result<std::vector<FeatureImportanceEntry>, MlError> feature_importance(VectorView importances,
                                                                        const std::vector<std::string>& feature_names) {
  if (importances.size() != feature_names.size())
    return Err(MlError::dimension_mismatch(std::to_string(importances.size()) + " importances",
                                           std::to_string(feature_names.size()) + " feature names"));
  // A NaN importance has no place in a ranking.
  QV_TRY(check_no_nan(importances));
  // Indices are sorted instead of values, which keeps each importance paired with its name.
  // Importances {0.2, 0.5, 0.2} give the order {1, 0, 2}; the strict comparison leaves the two
  // equal entries in input order.
  std::vector<std::size_t> order(importances.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  detail::stable_sort(order, [&](std::size_t a, std::size_t b) { return importances[a] > importances[b]; });
  std::vector<FeatureImportanceEntry> out;
  out.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    out.push_back(FeatureImportanceEntry{feature_names[order[k]], importances[order[k]], k + 1});
  return out;
}

Result<PredictionScatter, MlError> prediction_scatter(VectorView y_true, VectorView y_pred) {
  QV_TRY(check_pair(y_true.size(), y_pred.size()));
  const std::size_t n = y_true.size();
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += y_true[i];
  const double mean = sum / static_cast<double>(n);
  double ss_res = 0, ss_tot = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = y_true[i] - y_pred[i];
    const double d = y_true[i] - mean;
    ss_res += e * e;
    ss_tot += d * d;
  }
  PredictionScatter out;
  out.y_true = y_true.to_vector();
  out.y_pred = y_pred.to_vector();
  // For y_true {1, 2, 3} and y_pred {1, 2, 4}, ss_res is 1 and ss_tot is 2, so R^2 is 0.5. A NaN
  // ss_tot fails the comparison and therefore reaches the result as NaN.
  out.r_squared = std::fabs(ss_tot) < kFlat ? 0.0 : 1.0 - ss_res / ss_tot;
  out.rmse = std::sqrt(ss_res / static_cast<double>(n));
  return out;
}

Result<ClassificationReport, MlError> classification_report(VectorView y_true, VectorView y_pred,
                                                            VectorView labels) {
  QV_TRY(check_pair(y_true.size(), y_pred.size()));
  if (labels.empty()) return Err(MlError::invalid_input("labels array is empty"));
  const std::vector<double> label_values = labels.to_vector();
  // The counts are indexed like label_values, so index i means the same class in both throughout
  // the loop below.
  const metrics::ClassCounts c = metrics::class_counts(y_true, y_pred, label_values);
  ClassificationReport out;
  const std::size_t k = label_values.size();
  std::uint64_t tp_total = 0;
  out.classes.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    ClassMetrics m;
    m.label = label_values[i];
    m.precision = ratio(c.tp[i], c.tp[i] + c.fp[i]);
    m.recall = ratio(c.tp[i], c.tp[i] + c.fn[i]);
    const double pr = m.precision + m.recall;
    // Precision and recall both 0 would make this 0 / 0. Precision 0.5 with recall 1 gives 1 /
    // 1.5, about 0.667.
    m.f1_score = pr > 0 ? 2 * m.precision * m.recall / pr : 0.0;
    m.support = c.support[i];
    out.total_support += m.support;
    tp_total += c.tp[i];
    out.macro_precision += m.precision;
    out.macro_recall += m.recall;
    out.macro_f1 += m.f1_score;
    // The weighted fields hold sums of metric times support until they are divided after the loop.
    // F1 values 1 and 0 with supports 3 and 1 end as macro 0.5 and weighted 0.75.
    const double w = static_cast<double>(m.support);
    out.weighted_precision += m.precision * w;
    out.weighted_recall += m.recall * w;
    out.weighted_f1 += m.f1_score * w;
    out.classes.push_back(m);
  }
  const double dk = static_cast<double>(k);
  out.macro_precision /= dk;
  out.macro_recall /= dk;
  out.macro_f1 /= dk;
  if (out.total_support == 0) {
    out.weighted_precision = out.weighted_recall = out.weighted_f1 = 0;
  } else {
    const double total = static_cast<double>(out.total_support);
    out.weighted_precision /= total;
    out.weighted_recall /= total;
    out.weighted_f1 /= total;
  }
  // The denominator is the summed support of the listed labels, not y_true.size().
  out.accuracy = ratio(tp_total, out.total_support);
  return out;
}

Result<ResidualDistribution, MlError> residual_distribution(VectorView y_true, VectorView y_pred,
                                                            std::size_t n_bins) {
  QV_TRY(check_pair(y_true.size(), y_pred.size()));
  if (n_bins == 0) return Err(MlError::invalid_input("n_bins must be > 0"));
  const std::size_t n = y_true.size();
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) residuals[i] = y_true[i] - y_pred[i];
  // A NaN residual would fall into bin 0 and an infinite one make every
  // edge infinite; neither describes the data.
  QV_TRY(check_finite(VectorView(residuals).as_row()));
  ResidualDistribution out;
  double sum = 0;
  for (const double r : residuals) sum += r;
  out.mean = sum / static_cast<double>(n);
  double squares = 0;
  for (const double r : residuals) squares += (r - out.mean) * (r - out.mean);
  // Population deviation: the squares are divided by n, not n - 1, so a single residual gives 0
  // and not 0 / 0.
  out.std_dev = std::sqrt(squares / static_cast<double>(n));
  // Dereferencing these iterators needs a non-empty vector, which check_pair has ensured.
  const auto [lo, hi] = std::minmax_element(residuals.begin(), residuals.end());
  out.min = *lo;
  out.max = *hi;
  // A flat set of residuals would give a bin width at or near zero, and the index computation
  // below divides by that width.
  if (std::fabs(out.max - out.min) < kFlat) {
    out.bins.push_back(HistogramBin{out.min, out.max, n});
    return out;
  }
  // Halves keep the span finite when the residuals reach both ends of the
  // float range (1e308 and -1e308).
  const double width = (out.max / 2 - out.min / 2) / static_cast<double>(n_bins) * 2;
  out.bins.resize(n_bins);
  for (std::size_t k = 0; k < n_bins; ++k) {
    out.bins[k].left = out.min + static_cast<double>(k) * width;
    // The same formula as the next bin's left edge, so neighbouring bins meet exactly, without a
    // rounding gap.
    out.bins[k].right = out.min + static_cast<double>(k + 1) * width;
  }
  for (const double r : residuals) {
    // With min -1, max 3 and 4 bins the width is 1, and the residual 3 gives (1.5 + 0.5) / 1 * 2 =
    // 4, one past the end. The clamp to n_bins - 1 puts it into bin 3.
    const std::size_t k = std::min(saturating_to_size((r / 2 - out.min / 2) / width * 2), n_bins - 1);
    ++out.bins[k].count;
  }
  return out;
}

Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_scores) {
  QV_TRY(check_pair(y_true.size(), y_scores.size(), "y_scores"));
  // 1.0 is the label taken as positive. An error from the metrics function is returned to the
  // caller as it is.
  return metrics::roc_curve(y_true, y_scores, 1.0);
}

}  // namespace quorvel::ml::engine
