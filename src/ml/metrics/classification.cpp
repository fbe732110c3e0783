/*
 * Scores predicted labels, probabilities or decision values against true ones, holding no state
 * between calls. Label inputs pass a length and NaN check, then are either counted in one pass, by
 * tolerance or by the 0.5 cut, or mapped through a sorted label set to class indices that address
 * per-class counts or a k x k matrix. The two paths compare differently: accuracy may accept a
 * pair differing by 1e-11 that the confusion matrix puts off its diagonal. Divisions by the sample
 * count rely on the length check having refused empty input.
 */
#include "ml/metrics/classification.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ml/core/checks.hpp"
#include "ml/metrics/regression.hpp"

namespace quorvel::ml::metrics {
namespace {

constexpr double kLabelTolerance = 1e-10;

// The length check has to run first, because the counting loops index both views by the size of
// one. NaN would fail every comparison and pass silently as a mismatch or a negative, so both
// inputs are tested.
Result<void, MlError> checked_pairs(VectorView t, VectorView p) {
  QV_TRY(check_metric_lengths(t.size(), p.size()));
  QV_TRY(check_no_nan(t));
  return check_no_nan(p);
}

std::size_t matches(VectorView t, VectorView p) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size(); ++i) n += std::fabs(t[i] - p[i]) < kLabelTolerance;
  return n;
}

struct BinaryCounts {
  std::uint64_t tp = 0, fp = 0, fn = 0;
};

// Adds booleans as 0 or 1, so each pair raises at most one counter; true negatives raise none.
// Truth {1, 1, 0} against {0.9, 0.5, 0.7} gives tp 1, fn 1 (0.5 is not above the cut) and fp 1.
BinaryCounts binary_counts(VectorView t, VectorView p) {
  BinaryCounts c;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool truth = t[i] > 0.5;
    const bool predicted = p[i] > 0.5;
    c.tp += truth && predicted;
    c.fp += !truth && predicted;
    c.fn += truth && !predicted;
  }
  return c;
}

double ratio(std::uint64_t num, std::uint64_t den) {
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

// Precision, recall and f1 score two empty inputs as 0.0; every other
// length fault and NaN is refused.
Result<bool, MlError> binary_inputs(VectorView t, VectorView p) {
  // False tells the caller to return 0.0 without counting. If just one input is empty, the length
  // check below reports it.
  if (t.size() == 0 && p.size() == 0) return false;
  QV_TRY(checked_pairs(t, p));
  return true;
}

// Label value -> class index; for a list holding a value twice, the later
// place wins. 0.0 and -0.0 hash alike and compare equal.
std::unordered_map<double, std::size_t> index_of(std::span<const double> labels) {
  std::unordered_map<double, std::size_t> index;
  index.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) index[labels[i]] = i;
  return index;
}

// The largest size_t, which cannot be a position in a label list. Callers must test for it before
// indexing unless every value is known to be in the list.
constexpr std::size_t kMissing = static_cast<std::size_t>(-1);

// Looks labels up with a one-entry memo in front of the map: label runs
// repeat the same few values, so most lookups skip the hash.
class LabelLookup {
 public:
  explicit LabelLookup(std::span<const double> labels) : index_(index_of(labels)) {}
  std::size_t find(double v) {
    // The flag matters because last_value_ starts at 0, itself a common label: without it a first
    // lookup of 0 would return kMissing. Misses are remembered as well as hits. As find changes
    // the memo, one object must not be shared between threads.
    if (v == last_value_ && have_last_) return last_index_;
    const auto it = index_.find(v);
    last_value_ = v;
    last_index_ = it == index_.end() ? kMissing : it->second;
    have_last_ = true;
    return last_index_;
  }

 private:
  std::unordered_map<double, std::size_t> index_;
  double last_value_ = 0;
  std::size_t last_index_ = kMissing;
  bool have_last_ = false;
};

}  // namespace

// The previous value is carried from y_true into y_pred, so a run crossing the boundary also skips
// the set. Callers exclude NaN first: it never equals itself, so each one would be added as a new
// label and would break the ordering std::sort needs.
std::vector<double> label_set(VectorView y_true, VectorView y_pred) {
  std::unordered_set<double> seen;
  std::vector<double> labels;
  double last = 0;
  bool have_last = false;
  for (VectorView v : {y_true, y_pred}) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const double x = v[i];
      if (have_last && x == last) continue;
      last = x;
      have_last = true;
      if (seen.insert(x).second) labels.push_back(x);
    }
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

ClassCounts class_counts(VectorView y_true, VectorView y_pred, std::span<const double> labels) {
  const std::size_t k = labels.size();
  ClassCounts c{std::vector<std::uint64_t>(k), std::vector<std::uint64_t>(k), std::vector<std::uint64_t>(k),
                std::vector<std::uint64_t>(k)};
  // Each column gets its own lookup, since alternating true and predicted values through one memo
  // would evict the entry whenever the two differ.
  LabelLookup truth(labels);
  LabelLookup predicted(labels);
  const std::size_t n = std::min(y_true.size(), y_pred.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = truth.find(y_true[i]);
    const std::size_t b = predicted.find(y_pred[i]);
    if (a != kMissing) {
      ++c.support[a];
      if (a == b) {
        ++c.tp[a];
      } else {
        // A wrong prediction counts twice, as a miss for the true class and a false alarm for the
        // predicted one. With labels {0, 1}, the pair (0, 1) raises support[0], fn[0] and fp[1].
        ++c.fn[a];
        if (b != kMissing) ++c.fp[b];
      }
    } else if (b != kMissing) {
      ++c.fp[b];
    }
  }
  return c;
}

Result<double, MlError> accuracy_score(VectorView y_true, VectorView y_pred) {
  QV_TRY(checked_pairs(y_true, y_pred));
  return static_cast<double>(matches(y_true, y_pred)) / static_cast<double>(y_true.size());
}

Result<double, MlError> zero_one_loss(VectorView y_true, VectorView y_pred) {
  QV_TRY_ASSIGN(const double accuracy, accuracy_score(y_true, y_pred));
  return 1.0 - accuracy;
}

Result<double, MlError> hamming_loss(VectorView y_true, VectorView y_pred) {
  QV_TRY(checked_pairs(y_true, y_pred));
  std::size_t differ = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) differ += std::fabs(y_true[i] - y_pred[i]) >= kLabelTolerance;
  return static_cast<double>(differ) / static_cast<double>(y_true.size());
}

Result<double, MlError> precision_score(VectorView y_true, VectorView y_pred) {
  QV_TRY_ASSIGN(const bool any, binary_inputs(y_true, y_pred));
  if (!any) return 0.0;
  const BinaryCounts c = binary_counts(y_true, y_pred);
  return ratio(c.tp, c.tp + c.fp);
}

Result<double, MlError> recall_score(VectorView y_true, VectorView y_pred) {
  QV_TRY_ASSIGN(const bool any, binary_inputs(y_true, y_pred));
  if (!any) return 0.0;
  const BinaryCounts c = binary_counts(y_true, y_pred);
  return ratio(c.tp, c.tp + c.fn);
}

Result<double, MlError> f1_score(VectorView y_true, VectorView y_pred) {
  QV_TRY_ASSIGN(const bool any, binary_inputs(y_true, y_pred));
  if (!any) return 0.0;
  const BinaryCounts c = binary_counts(y_true, y_pred);
  const double p = ratio(c.tp, c.tp + c.fp);
  const double r = ratio(c.tp, c.tp + c.fn);
  // Both are zero when there is no true positive, and the formula below would then be 0 / 0.
  if (p + r == 0.0) return 0.0;
  return 2 * p * r / (p + r);
}

// Truth {0, 0, 1, 2} against {0, 1, 1, 1} gives per-class scores 1/2, 1/3 and 0 with supports 2, 1
// and 1. Macro is their mean, about 0.278; Weighted is (2 * 1/2 + 1/3 + 0) / 4 = 1/3; Micro pools
// the counts to 2 / (2 + 4) = 1/3.
Result<double, MlError> jaccard_score(VectorView y_true, VectorView y_pred, Average average) {
  QV_TRY(checked_pairs(y_true, y_pred));
  if (average == Average::Binary) {
    const BinaryCounts c = binary_counts(y_true, y_pred);
    return ratio(c.tp, c.tp + c.fp + c.fn);
  }
  const std::vector<double> labels = label_set(y_true, y_pred);
  const ClassCounts c = class_counts(y_true, y_pred, labels);
  const std::size_t k = labels.size();
  auto per_class = [&](std::size_t i) { return ratio(c.tp[i], c.tp[i] + c.fp[i] + c.fn[i]); };
  switch (average) {
    case Average::Micro: {
      std::uint64_t tp = 0, rest = 0;
      for (std::size_t i = 0; i < k; ++i) {
        tp += c.tp[i];
        rest += c.fp[i] + c.fn[i];
      }
      return ratio(tp, tp + rest);
    }
    case Average::Macro: {
      double s = 0;
      for (std::size_t i = 0; i < k; ++i) s += per_class(i);
      return s / static_cast<double>(k);
    }
    case Average::Weighted:
    // Binary has already returned above; naming it here keeps every enumerator covered by the
    // switch.
    case Average::Binary: {
      double s = 0;
      std::uint64_t support = 0;
      for (std::size_t i = 0; i < k; ++i) {
        s += static_cast<double>(c.support[i]) * per_class(i);
        support += c.support[i];
      }
      return support == 0 ? 0.0 : s / static_cast<double>(support);
    }
  }
  return 0.0;
}

Result<double, MlError> balanced_accuracy_score(VectorView y_true, VectorView y_pred, bool adjusted) {
  QV_TRY(checked_pairs(y_true, y_pred));
  const std::vector<double> labels = label_set(y_true, y_pred);
  const ClassCounts c = class_counts(y_true, y_pred, labels);
  double recalls = 0;
  std::size_t classes = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // A label that occurs only in the predictions has no recall and is left out of the mean, yet
    // it still counts in k for the chance level below.
    if (c.tp[i] + c.fn[i] > 0) {
      recalls += ratio(c.tp[i], c.tp[i] + c.fn[i]);
      ++classes;
    }
  }
  const double score = classes == 0 ? 0.0 : recalls / static_cast<double>(classes);
  const std::size_t k = labels.size();
  // With a single label chance is 1 and the rescaling would divide by zero. For recalls 1/2, 1 and
  // 0 over three labels the score is 0.5, adjusted to (0.5 - 1/3) / (2/3) = 0.25.
  if (!adjusted || k == 1) return score;
  const double chance = 1.0 / static_cast<double>(k);
  return (score - chance) / (1.0 - chance);
}

Result<double, MlError> cohen_kappa_score(VectorView y_true, VectorView y_pred,
                                          std::optional<VectorView> sample_weight) {
  QV_TRY(checked_pairs(y_true, y_pred));
  const std::size_t n = y_true.size();
  if (sample_weight && sample_weight->size() < n) {
    return Err(MlError::dimension_mismatch("y_true has " + std::to_string(n) + " elements",
                                           "sample_weight has " + std::to_string(sample_weight->size()) +
                                               " elements"));
  }
  const std::vector<double> labels = label_set(y_true, y_pred);
  const std::size_t k = labels.size();
  QV_TRY(check_dense_size(k, k));
  std::vector<double> w(k * k, 0.0);
  LabelLookup truth(labels);
  LabelLookup predicted(labels);
  for (std::size_t i = 0; i < n; ++i) {
    // Row is the true class, column the predicted one. Neither lookup can miss, because the labels
    // were gathered from these same two views; with any other label list kMissing would index out
    // of bounds.
    w[truth.find(y_true[i]) * k + predicted.find(y_pred[i])] += sample_weight ? (*sample_weight)[i] : 1.0;
  }
  double total = 0, trace = 0;
  std::vector<double> rows(k, 0.0), cols(k, 0.0);
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b) {
      const double v = w[a * k + b];
      total += v;
      rows[a] += v;
      cols[b] += v;
    }
    trace += w[a * k + a];
  }
  if (total == 0.0) return 0.0;
  // Observed agreement is the diagonal share; expected agreement comes from the products of
  // matching row and column totals. For the matrix {1, 1; 0, 2}, p_o is 3/4 and p_e is (2 * 1 + 2
  // * 3) / 16 = 1/2, so kappa is 0.5.
  const double p_o = trace / total;
  double expected = 0;
  for (std::size_t a = 0; a < k; ++a) expected += rows[a] * cols[a];
  const double p_e = expected / (total * total);
  // If all weight falls in one class on both sides, p_e is 1 and the quotient would be 0 / 0.
  if (std::fabs(1.0 - p_e) < 1e-15) return 1.0;
  return (p_o - p_e) / (1.0 - p_e);
}

Result<CountMatrix, MlError> confusion_matrix(VectorView y_true, VectorView y_pred,
                                              std::optional<std::span<const double>> labels) {
  QV_TRY(checked_pairs(y_true, y_pred));
  // Declared outside the branch because labels becomes a span over its storage and is read until
  // the end of the function.
  std::vector<double> own;
  if (!labels) {
    own = label_set(y_true, y_pred);
    labels = std::span<const double>(own);
  }
  QV_TRY(check_dense_size(labels->size(), labels->size()));
  CountMatrix m;
  m.size = labels->size();
  m.counts.assign(m.size * m.size, 0);
  LabelLookup truth(*labels);
  LabelLookup predicted(*labels);
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    const std::size_t a = truth.find(y_true[i]);
    if (a == kMissing) continue;
    const std::size_t b = predicted.find(y_pred[i]);
    if (b == kMissing) continue;
    ++m.counts[a * m.size + b];
  }
  return m;
}

// Uses the confusion matrix of the full label set, so no pair is skipped and s equals the number
// of samples. For {1, 1; 0, 2}, the numerator is 3 * 4 - 8 = 4 and the product (16 - 10) * (16 -
// 8) = 48, giving about 0.577.
Result<double, MlError> matthews_corrcoef(VectorView y_true, VectorView y_pred) {
  QV_TRY_ASSIGN(const CountMatrix c, confusion_matrix(y_true, y_pred));
  const std::size_t k = c.size;
  std::vector<double> t(k, 0.0), p(k, 0.0);
  double s = 0, trace = 0;
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b) {
      const auto v = static_cast<double>(c.at(a, b));
      t[a] += v;
      p[b] += v;
      s += v;
    }
    trace += static_cast<double>(c.at(a, a));
  }
  if (s == 0.0) return 0.0;
  double tp = 0, pp = 0, tt = 0;
  for (std::size_t a = 0; a < k; ++a) {
    tp += t[a] * p[a];
    pp += p[a] * p[a];
    tt += t[a] * t[a];
  }
  const double numerator = trace * s - tp;
  const double product = (s * s - pp) * (s * s - tt);
  // Zero arises when one side uses a single class: its squared total then equals s * s and that
  // factor vanishes.
  if (product == 0.0) return 0.0;
  return numerator / std::sqrt(product);
}

Result<double, MlError> log_loss(VectorView y_true, VectorView y_prob) {
  QV_TRY(check_metric_lengths(y_true.size(), y_prob.size()));
  constexpr double kLow = 1e-15;
  constexpr double kHigh = 0.999999999999999;
  double s = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    double q = y_prob[i];
    // Clipping keeps both logarithms finite, so one certain but wrong prediction costs about 34.5
    // (-log 1e-15) rather than infinity.
    if (q < kLow) q = kLow;
    if (q > kHigh) q = kHigh;  // NaN stays NaN
    const double t = y_true[i];
    s += t * std::log(q) + (1 - t) * std::log(1 - q);
  }
  return -s / static_cast<double>(y_true.size());
}

Result<double, MlError> brier_score_loss(VectorView y_true, VectorView y_prob) {
  QV_TRY(check_metric_lengths(y_true.size(), y_prob.size()));
  double s = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    const double d = y_true[i] - y_prob[i];
    s += d * d;
  }
  return s / static_cast<double>(y_true.size());
}

Result<double, MlError> hinge_loss(VectorView y_true, VectorView decision) {
  QV_TRY(checked_pairs(y_true, decision));
  double s = 0;
  for (std::size_t i = 0; i < y_true.size(); ++i) {
    // Maps label 0 to -1, so 0/1 and -1/1 labels both work. Label 0 with decision 0.5 costs 1 +
    // 0.5 = 1.5.
    const double y = std::fabs(y_true[i]) < kLabelTolerance ? -1.0 : y_true[i];
    // std::max with 0.0 first returns 0.0 for a NaN second argument, so a NaN would look like a
    // perfect score had it not been refused above.
    s += std::max(0.0, 1.0 - y * decision[i]);
  }
  return s / static_cast<double>(y_true.size());
}

}  // namespace quorvel::ml::metrics
