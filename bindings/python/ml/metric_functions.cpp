/*
 * Scores pairs of float64 arrays and exposes the scores as Python functions. Most entries are the
 * template pair_metric, instantiated with a signature and a metric: it parses, borrows both
 * arrays, runs the metric through engine_call and converts the score. The metrics are either
 * formulas written here or engine functions of the same shape. confusion_matrix and
 * balanced_accuracy_score have calling code of their own, as one returns a matrix and the other
 * takes a third argument. The finished entries sit in kMetrics, where metric_function finds them
 * by name.
 */
#include "ml/metric_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "frame/method_call.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/metrics/metrics.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace {

namespace metrics = quorvel::ml::metrics;
using quorvel::ml::Matrix;
using quorvel::ml::MlError;
using quorvel::ml::VectorView;
using Score = Result<double, MlError>;

// Labels closer than this are one label.
constexpr double kSameLabel = 1e-10;

// The metrics that count by their formula on every value, NaN included
// (the engine's refuse NaN).

Score accuracy(VectorView t, VectorView p) {
  // The check comes before the division because it refuses empty input; without it two empty
  // arrays would compute 0 / 0.
  QV_TRY(metrics::check_metric_lengths(t.size(), p.size()));
  std::size_t hits = 0;
  // Each comparison adds 0 or 1. For t = {1, 0, 1, 1} and p = {1, 1, 1, 0} hits is 2 and the score
  // 2 / 4 = 0.5. A NaN difference compares false and adds nothing.
  for (std::size_t i = 0; i < t.size(); ++i) hits += std::fabs(t[i] - p[i]) < kSameLabel;
  return static_cast<double>(hits) / static_cast<double>(t.size());
}

// Built on accuracy, so whatever is not a hit is a loss, NaN pairs included: t = {1, NaN}, p = {1,
// 1} gives accuracy 0.5 and loss 0.5. Length errors from accuracy are passed on.
Score zero_one_loss(VectorView t, VectorView p) {
  QV_TRY_ASSIGN(const double a, accuracy(t, p));
  return 1.0 - a;
}

// Counts misses directly instead of taking 1 - accuracy, which matters for NaN: its difference is
// not >= kSameLabel either, so t = {1, NaN}, p = {1, 1} gives 0 / 2 = 0 here but 0.5 from
// zero_one_loss.
Score hamming_loss(VectorView t, VectorView p) {
  QV_TRY(metrics::check_metric_lengths(t.size(), p.size()));
  std::size_t misses = 0;
  for (std::size_t i = 0; i < t.size(); ++i) misses += std::fabs(t[i] - p[i]) >= kSameLabel;
  return static_cast<double>(misses) / static_cast<double>(t.size());
}

Score max_error(VectorView t, VectorView p) {
  QV_TRY(metrics::check_metric_lengths(t.size(), p.size()));
  double most = 0.0;
  // The argument order matters: std::max returns its first argument unless that is less than the
  // second, and a comparison with NaN is false, so most survives. With the arguments swapped a NaN
  // would be returned.
  for (std::size_t i = 0; i < t.size(); ++i) most = std::max(most, std::fabs(t[i] - p[i]));  // NaN never wins
  return most;
}

// Positive means above 0.5; the pairs run to the end of the shorter array.
struct BinaryCounts {
  // True negatives are left out, as precision, recall and f1 don't use them.
  std::uint64_t tp = 0, fp = 0, fn = 0;
};
BinaryCounts binary_counts(VectorView t, VectorView p) {
  BinaryCounts c;
  const std::size_t n = std::min(t.size(), p.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Exactly 0.5 is negative, and so is NaN, because the comparison is false. For t = {1, 1, 0,
    // 0} and p = {0.9, 0.2, 0.7, 0.5} the pairs count as tp, fn, fp and nothing, so precision and
    // recall are both 1 / 2.
    const bool truth = t[i] > 0.5, predicted = p[i] > 0.5;
    c.tp += truth && predicted;
    c.fp += !truth && predicted;
    c.fn += truth && !predicted;
  }
  return c;
}
// A zero denominator gives 0.0 instead of NaN: with no predicted positives precision is 0, with no
// true ones recall is 0, and empty arrays give 0 for both.
double ratio(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}
double precision_of(const BinaryCounts& c) { return ratio(c.tp, c.tp + c.fp); }
double recall_of(const BinaryCounts& c) { return ratio(c.tp, c.tp + c.fn); }

Score precision(VectorView t, VectorView p) { return precision_of(binary_counts(t, p)); }
Score recall(VectorView t, VectorView p) { return recall_of(binary_counts(t, p)); }
// Counts once and derives both ratios from it. With tp = 2, fp = 1, fn = 2 precision is 2/3,
// recall 1/2 and the result 4/7, about 0.571. The zero test avoids 0 / 0 when there is no true
// positive.
Score f1(VectorView t, VectorView p) {
  const BinaryCounts c = binary_counts(t, p);
  const double pr = precision_of(c), re = recall_of(c);
  return pr + re == 0.0 ? 0.0 : 2 * pr * re / (pr + re);
}

// The engine function takes the averaging mode as a further argument; fixing it to Binary here
// gives the two-argument shape PairMetric requires.
Score jaccard(VectorView t, VectorView p) { return metrics::jaccard_score(t, p, metrics::Average::Binary); }

using PairMetric = Score (*)(VectorView, VectorView);

PyObject* float_result(double v) { return PyFloat_FromDouble(v); }

// The calling frame of a two-array metric: y_true, then the second array,
// each borrowed until the call ends.
template <const frame::Signature& Sig, PairMetric Metric>
PyObject* pair_metric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // These are module functions, so the first PyObject* goes unused and no object state is locked.
  frame::Args<2> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  Array1 t, p;
  if (!extract_array1_f64(a[0], a.name(0), t) || !extract_array1_f64(a[1], a.name(1), p)) return nullptr;
  // The work is measured as both lengths together: two arrays of 16,384 values reach kReleaseAbove
  // (32,768) and run without the interpreter lock, two of 16,383 keep it. Metric must therefore
  // not touch Python objects, and t and p must outlive the call, as the lambda only refers to
  // them.
  Score score = engine_call(t.view().size() + p.view().size(), [&] { return Metric(t.view(), p.view()); });
  return result_to_py(std::move(score), float_result);
}

// The second name is what callers may use as a keyword and what conversion errors mention, hence a
// table for each spelling rather than one shared by all metrics.
constexpr frame::Param kPredParams[] = {{"y_true"}, {"y_pred"}};
constexpr frame::Param kProbParams[] = {{"y_true"}, {"y_prob"}};
constexpr frame::Param kDecisionParams[] = {{"y_true"}, {"y_decision"}};
constexpr frame::Param kScoreParams[] = {{"y_true"}, {"y_score"}};
constexpr frame::Param kBalancedParams[] = {{"y_true"}, {"y_pred"}, {"adjusted", false, "False"}};

// QV_SIG(f1_score, kPredParams) defines k_f1_score with the name "f1_score()", joined from two
// adjacent literals, and a count of 2 taken from the table. The constants live at namespace scope
// because pair_metric takes them by reference as template arguments.
#define QV_SIG(fn, params) constexpr frame::Signature k_##fn{#fn "()", params, std::size(params)}
QV_SIG(accuracy_score, kPredParams);
QV_SIG(precision_score, kPredParams);
QV_SIG(recall_score, kPredParams);
QV_SIG(f1_score, kPredParams);
QV_SIG(r2_score, kPredParams);
QV_SIG(mean_squared_error, kPredParams);
QV_SIG(mean_absolute_error, kPredParams);
QV_SIG(root_mean_squared_error, kPredParams);
QV_SIG(median_absolute_error, kPredParams);
QV_SIG(explained_variance_score, kPredParams);
QV_SIG(max_error, kPredParams);
QV_SIG(mean_absolute_percentage_error, kPredParams);
QV_SIG(mean_squared_log_error, kPredParams);
QV_SIG(confusion_matrix, kPredParams);
QV_SIG(matthews_corrcoef, kPredParams);
QV_SIG(cohen_kappa_score, kPredParams);
QV_SIG(log_loss, kProbParams);
QV_SIG(hamming_loss, kPredParams);
QV_SIG(jaccard_score, kPredParams);
QV_SIG(hinge_loss, kDecisionParams);
QV_SIG(brier_score_loss, kProbParams);
QV_SIG(zero_one_loss, kPredParams);
QV_SIG(balanced_accuracy_score, kBalancedParams);
QV_SIG(roc_auc_score, kScoreParams);
QV_SIG(average_precision_score, kScoreParams);
#undef QV_SIG

Score kappa(VectorView t, VectorView p) { return metrics::cohen_kappa_score(t, p); }

// Follows the same steps as pair_metric, but its result is a matrix, which the Score type can't
// carry.
PyObject* confusion_matrix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(k_confusion_matrix, args, nargs, kwnames)) return nullptr;
  Array1 t, p;
  if (!extract_array1_f64(a[0], a.name(0), t) || !extract_array1_f64(a[1], a.name(1), p)) return nullptr;
  auto counts = engine_call(t.view().size() + p.view().size(),
                            [&]() -> Result<Matrix, MlError> {
                              // Counting and the copy to double both happen inside the engine_call
                              // lambda, so large inputs do them without the interpreter lock. The
                              // copy is by flat index and relies on both matrices storing elements
                              // in the same order. Doubles hold counts exactly up to 2^53.
                              QV_TRY_ASSIGN(metrics::CountMatrix c, metrics::confusion_matrix(t.view(), p.view()));
                              Matrix m(c.size, c.size);
                              auto out = m.values();
                              for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(c.counts[i]);
                              return m;
                            });
  return result_to_py(std::move(counts), [](Matrix m) { return owned_array(std::move(m)); });
}

PyObject* balanced_accuracy_score(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(k_balanced_accuracy_score, args, nargs, kwnames)) return nullptr;
  Array1 t, p;
  bool adjusted = false;
  // An omitted adjusted leaves a[2] null, so the test must come before arg_flag and the local
  // default of false stands.
  if (!extract_array1_f64(a[0], a.name(0), t) || !extract_array1_f64(a[1], a.name(1), p) ||
      (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), adjusted))) {
    return nullptr;
  }
  Score score = engine_call(t.view().size() + p.view().size(),
                            [&] { return metrics::balanced_accuracy_score(t.view(), p.view(), adjusted); });
  return result_to_py(std::move(score), float_result);
}

// Uses Sig both for parsing inside pair_metric and for the table entry, so the two can't differ.
// The name is still passed separately and has to match the one in Sig by hand.
template <const frame::Signature& Sig, PairMetric Metric>
PyMethodDef pair(const char* name, const char* summary) {
  return frame::function<&pair_metric<Sig, Metric>>(name, Sig, summary);
}

// In registration order.
PyMethodDef kMetrics[] = {
    pair<k_accuracy_score, &accuracy>("accuracy_score", "Accuracy: fraction of correct predictions."),
    pair<k_precision_score, &precision>("precision_score", "Precision: tp / (tp + fp)."),
    pair<k_recall_score, &recall>("recall_score", "Recall: tp / (tp + fn)."),
    pair<k_f1_score, &f1>("f1_score", "F1 score: harmonic mean of precision and recall."),
    pair<k_r2_score, &metrics::r2_score>("r2_score", "R^2 (coefficient of determination) score."),
    pair<k_mean_squared_error, &metrics::mean_squared_error>("mean_squared_error", "Mean squared error."),
    pair<k_mean_absolute_error, &metrics::mean_absolute_error>("mean_absolute_error", "Mean absolute error."),
    pair<k_root_mean_squared_error, &metrics::root_mean_squared_error>("root_mean_squared_error",
                                                                       "Root mean squared error (RMSE)."),
    pair<k_median_absolute_error, &metrics::median_absolute_error>("median_absolute_error", "Median absolute error."),
    pair<k_explained_variance_score, &metrics::explained_variance_score>("explained_variance_score",
                                                                         "Explained variance score."),
    pair<k_max_error, &max_error>("max_error", "Max absolute error between true and predicted values."),
    pair<k_mean_absolute_percentage_error, &metrics::mean_absolute_percentage_error>(
        "mean_absolute_percentage_error", "Mean absolute percentage error."),
    pair<k_mean_squared_log_error, &metrics::mean_squared_log_error>("mean_squared_log_error",
                                                                     "Mean squared log error."),
    frame::function<&confusion_matrix>("confusion_matrix", k_confusion_matrix,
                                       "Confusion matrix for classification.\n\nReturns:\n    2D numpy array of "
                                       "shape (n_classes, n_classes) with u64 counts cast to f64."),
    pair<k_matthews_corrcoef, &metrics::matthews_corrcoef>("matthews_corrcoef",
                                                           "Matthews correlation coefficient (MCC)."),
    pair<k_cohen_kappa_score, &kappa>("cohen_kappa_score", "Cohen's Kappa score."),
    pair<k_log_loss, &metrics::log_loss>("log_loss", "Log loss (cross-entropy loss)."),
    pair<k_hamming_loss, &hamming_loss>("hamming_loss",
                                        "Hamming loss: fraction of labels that are incorrectly predicted."),
    pair<k_jaccard_score, &jaccard>("jaccard_score", "Jaccard similarity score (binary average by default)."),
    pair<k_hinge_loss, &metrics::hinge_loss>("hinge_loss", "Hinge loss (for SVM decision functions)."),
    pair<k_brier_score_loss, &metrics::brier_score_loss>("brier_score_loss",
                                                         "Brier score loss for probability calibration."),
    pair<k_zero_one_loss, &zero_one_loss>("zero_one_loss", "Zero-one loss: fraction of misclassifications."),
    frame::function<&balanced_accuracy_score>("balanced_accuracy_score", k_balanced_accuracy_score,
                                              "Balanced accuracy score (mean per-class recall)."),
    pair<k_roc_auc_score, &metrics::roc_auc_score>("roc_auc_score", "ROC AUC score for binary classification."),
    pair<k_average_precision_score, &metrics::average_precision_score>(
        "average_precision_score", "Average precision score (area under precision-recall curve)."),
};

}  // namespace

PyMethodDef* metric_function(std::string_view name) {
  // kMetrics has no end marker, so it is walked by its array bounds and can't be passed whole to
  // an API that expects one. The match is on the full name, and the returned pointer refers to the
  // static entry, which the caller must not free.
  for (PyMethodDef& def : kMetrics) {
    if (name == def.ml_name) return &def;
  }
  return nullptr;
}

}  // namespace quorvel::python::ml
