// The classification metrics. Labels travel as float64 values.
//
//   Agreement (accuracy_score, zero_one_loss, hamming_loss): two labels are
//   equal when |t - p| < 1e-10.
//   Binary decisions (precision, recall, f1, binary Jaccard): a value is
//   positive when it is > 0.5 (0.5 itself is negative).
//   The label set: the distinct values of y_true and y_pred in ascending
//   order; a label's class index is its position (0.0 and -0.0 are one label).
//
// Every metric runs the length check first (regression.hpp); precision,
// recall and f1 give 0.0 for two empty inputs instead of the empty error,
// and a dimension mismatch for unequal lengths. Then NaN is refused (see
// metrics.hpp), except by log_loss and brier_score_loss.
//
//   precision = tp / (tp + fp), recall = tp / (tp + fn), f1 = 2PR / (P + R),
//   each 0.0 on a zero denominator.
//   jaccard_score: Binary tp / (tp + fp + fn) on the binary counts; Micro over
//   the summed per-class counts; Macro the mean of per-class scores over every
//   label of the set; Weighted by support.
//   balanced_accuracy_score: the mean recall of the classes that have true
//   samples; adjusted (score - 1/k) / (1 - 1/k) for a label set of k != 1.
//   cohen_kappa_score: unweighted kappa over the (weighted) confusion of the
//   label set; 0.0 when the total weight is 0.0, 1.0 when |1 - p_e| < 1e-15.
//   A sample_weight shorter than the pairs is DimensionMismatch ("y_true has
//   {n} elements", "sample_weight has {m} elements"); entries past n are
//   ignored.
//   confusion_matrix: rows are true labels, columns predicted, over the given
//   labels (a label given twice counts at its later place; pairs with a label
//   outside are skipped) or the label set.
//   The k x k matrices of kappa, the confusion matrix and Matthews are
//   refused before allocating when k * k passes the dense limit (check_dense_size:
//   InvalidInput "{k} x {k} result is too large to allocate"), as continuous
//   values passed for labels would ask.
//   matthews_corrcoef: over the confusion matrix; 0.0 for no pairs or a zero
//   denominator product.
//   log_loss: probabilities clipped to [1e-15, 0.999999999999999]; the true
//   values are weights as given. brier_score_loss: mean (t - q)^2.
//   hinge_loss: y = -1 where |t| < 1e-10, else t; mean max(0, 1 - y p).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::metrics {

enum class Average : std::uint8_t { Binary, Micro, Macro, Weighted };

// Per-class counts, one entry per class index of a label set.
struct ClassCounts {
  std::vector<std::uint64_t> tp;
  std::vector<std::uint64_t> fp;
  std::vector<std::uint64_t> fn;
  std::vector<std::uint64_t> support;
};

// A k x k matrix of counts, row-major.
struct CountMatrix {
  std::size_t size = 0;
  std::vector<std::int64_t> counts;
  std::int64_t at(std::size_t row, std::size_t col) const { return counts[row * size + col]; }
  friend bool operator==(const CountMatrix&, const CountMatrix&) = default;
};

// The distinct values of both inputs, ascending. Unchecked (no NaN test).
std::vector<double> label_set(VectorView y_true, VectorView y_pred);
// Counts over pairs of `labels` (exact equality): both found: support and tp
// (same class) or fn and fp; only the true one: support and fn; only the
// predicted one: fp. Unchecked.
ClassCounts class_counts(VectorView y_true, VectorView y_pred, std::span<const double> labels);

Result<double, MlError> accuracy_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> zero_one_loss(VectorView y_true, VectorView y_pred);
Result<double, MlError> hamming_loss(VectorView y_true, VectorView y_pred);
Result<double, MlError> precision_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> recall_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> f1_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> jaccard_score(VectorView y_true, VectorView y_pred, Average average);
Result<double, MlError> balanced_accuracy_score(VectorView y_true, VectorView y_pred, bool adjusted);
Result<double, MlError> cohen_kappa_score(VectorView y_true, VectorView y_pred,
                                          std::optional<VectorView> sample_weight = std::nullopt);
Result<CountMatrix, MlError> confusion_matrix(VectorView y_true, VectorView y_pred,
                                              std::optional<std::span<const double>> labels = std::nullopt);
Result<double, MlError> matthews_corrcoef(VectorView y_true, VectorView y_pred);
Result<double, MlError> log_loss(VectorView y_true, VectorView y_prob);
Result<double, MlError> brier_score_loss(VectorView y_true, VectorView y_prob);
Result<double, MlError> hinge_loss(VectorView y_true, VectorView decision);

}  // namespace quorvel::ml::metrics
