/*
 * Turns one set of predictions into a single evaluation record, optionally logs its headline
 * figures into a tracker run, and renders records as compact JSON. Each evaluate function fills
 * its record step by step, returns at the first error that counts, and touches the tracker only
 * once the whole record is complete. The to_json overloads share nothing with the engine: they
 * push a finished record through a small append-only writer that inserts commas but never sorts or
 * checks keys. The ascending key order therefore rests entirely on the order of the calls, and a
 * new member must be slotted in by hand.
 */
#include "ml/engine/evaluation/evaluation.hpp"

#include <span>
#include <string_view>
#include <utility>

#include "core/value/json_writer.hpp"
#include "ml/metrics/ranking.hpp"

namespace quorvel::ml::engine {

namespace json = quorvel::core::json;

namespace {

// Wraps feature_importance so that it can be skipped: no input gives a successful empty optional,
// while input that feature_importance rejects is passed on as an error. Callers can thus tell "not
// asked for" from "failed".
Result<std::optional<std::vector<FeatureImportanceEntry>>, MlError> ranking_of(
    const std::optional<FeatureImportanceInput>& input) {
  if (!input) return std::optional<std::vector<FeatureImportanceEntry>>();
  QV_TRY_ASSIGN(std::vector<FeatureImportanceEntry> ranked, feature_importance(input->importances, input->names));
  return std::optional<std::vector<FeatureImportanceEntry>>(std::move(ranked));
}

// ---------------------------------------------------------------------------
// JSON text, written key by key in ascending byte order.

class Writer {
 public:
  // Keeps a reference to the caller's string, so the string must outlive the writer.
  explicit Writer(std::string& out) : out_(out) {}

  // One flag serves all nesting levels. Opening an object sets it, so the first key gets no comma;
  // closing one clears it, because the object just closed was itself a member or element of its
  // parent and whatever key follows there needs a comma. Open, key a, open, key b, close, key c
  // yields {"a":{"b":..},"c":.. with values in place of the dots.
  void open() {
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '}';
    first_ = false;
  }
  // The key of the next member.
  Writer& key(std::string_view k) {
    // The comma belongs to the key and not to the value, so the value writers below need no
    // knowledge of their position. Each key must be followed by exactly one value, or the text is
    // no longer JSON.
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(out_, k);
    out_ += ':';
    return *this;
  }
  void real(double v) { json::write_float(out_, v); }
  void count(std::uint64_t v) { out_ += std::to_string(v); }
  void text(std::string_view v) { json::write_string(out_, v); }
  void null() { out_ += "null"; }
  void reals(std::span<const double> values) {
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ += ',';
      json::write_float(out_, values[i]);
    }
    out_ += ']';
  }
  void counts(std::span<const std::uint64_t> values) {
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ += ',';
      out_ += std::to_string(values[i]);
    }
    out_ += ']';
  }
  // Writes the brackets and commas and leaves each element to the callback, which must append
  // exactly one value. Its own local flag separates the elements, since the callback may open
  // objects and so change first_.
  template <class Range, class F>
  void array(const Range& items, F item) {
    out_ += '[';
    bool first = true;
    for (const auto& element : items) {
      if (!first) out_ += ',';
      first = false;
      item(element);
    }
    out_ += ']';
    // Whatever state the callbacks left behind, the next key in the enclosing object follows a
    // finished member and needs its comma.
    first_ = false;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// An absent ranking becomes null, whereas a ranking that is present but has no entries becomes an
// empty array. The entries keep the order they have in the record.
void write_ranking(Writer& w, const std::optional<std::vector<FeatureImportanceEntry>>& ranking) {
  if (!ranking) return w.null();
  w.array(*ranking, [&](const FeatureImportanceEntry& e) {
    w.open();
    w.key("importance").real(e.importance);
    w.key("name").text(e.feature);
    w.key("rank").count(e.rank);
    w.close();
  });
}

}  // namespace

// Sums trapezoids over the points with fpr as the horizontal axis. The curve (0, 0), (0, 1), (1,
// 1) gives 0 for the vertical step and 1 for the horizontal one, so 1 in total.
double roc_auc(const RocCurve& curve) noexcept {
  // A curve has its (0, 0) and (1, 1) points, so the sum always applies.
  auto area = metrics::auc(curve.fpr, curve.tpr);
  return area ? *area : 0.0;
}

Result<RegressionEvaluation, MlError> evaluate_regression(MlEngine& engine, const RegressionEvaluationInput& input) {
  RegressionEvaluation out;
  QV_TRY_ASSIGN(out.prediction_scatter, prediction_scatter(input.y_true, input.y_pred));
  QV_TRY_ASSIGN(out.residual_distribution, residual_distribution(input.y_true, input.y_pred, input.n_bins));
  QV_TRY_ASSIGN(out.feature_importance, ranking_of(input.importances));
  // A tracker error also ends the call with that error, so the caller then gets no record even
  // though all its figures were computed.
  if (input.run_id) {
    QV_TRY(engine.tracker().log_metrics(*input.run_id, MetricMap{
                                                           {"r_squared", out.prediction_scatter.r_squared},
                                                           {"rmse", out.prediction_scatter.rmse},
                                                           {"residual_mean", out.residual_distribution.mean},
                                                           {"residual_std", out.residual_distribution.std_dev},
                                                       }));
  }
  return out;
}

Result<ClassificationEvaluation, MlError> evaluate_classification(MlEngine& engine,
                                                                  const ClassificationEvaluationInput& input) {
  ClassificationEvaluation out;
  QV_TRY_ASSIGN(out.confusion_matrix, confusion_matrix(input.y_true, input.y_pred, input.labels));
  QV_TRY_ASSIGN(out.classification_report, classification_report(input.y_true, input.y_pred, input.labels));
  if (input.y_scores) {
    // A curve that cannot be drawn leaves the rest of the evaluation standing.
    if (auto curve = roc_curve(input.y_true, *input.y_scores)) {
      // The area has to be taken before the next line moves the curve's vectors away.
      out.auc = roc_auc(*curve);
      out.roc_curve = std::move(*curve);
    }
  }
  QV_TRY_ASSIGN(out.feature_importance, ranking_of(input.importances));
  if (input.run_id) {
    const ClassificationReport& r = out.classification_report;
    MetricMap metrics{{"accuracy", r.accuracy},
                      {"macro_f1", r.macro_f1},
                      {"weighted_f1", r.weighted_f1},
                      {"macro_precision", r.macro_precision},
                      {"macro_recall", r.macro_recall}};
    // Without a curve the key is left out altogether, so a run never shows an AUC of 0 that was
    // not measured.
    if (out.auc) metrics.emplace("auc", *out.auc);
    QV_TRY(engine.tracker().log_metrics(*input.run_id, metrics));
  }
  return out;
}

std::string to_json(const RegressionEvaluation& e) {
  std::string out;
  const std::size_t n = e.prediction_scatter.y_true.size();
  // Only a size guess to save reallocations; the string still grows if it is too low. For 100
  // points and 16 bins it reserves 64 + 4800 + 1024 = 5888 bytes.
  out.reserve(64 + n * 48 + e.residual_distribution.bins.size() * 64);
  Writer w(out);
  w.open();
  w.key("feature_importance");
  write_ranking(w, e.feature_importance);
  const PredictionScatter& s = e.prediction_scatter;
  w.key("prediction_scatter").open();
  w.key("r_squared").real(s.r_squared);
  w.key("rmse").real(s.rmse);
  w.key("y_pred").reals(s.y_pred);
  w.key("y_true").reals(s.y_true);
  w.close();
  const ResidualDistribution& d = e.residual_distribution;
  w.key("residual_distribution").open();
  w.key("bins").array(d.bins, [&](const HistogramBin& b) {
    w.open();
    w.key("count").count(b.count);
    w.key("left").real(b.left);
    w.key("right").real(b.right);
    w.close();
  });
  w.key("max").real(d.max);
  w.key("mean").real(d.mean);
  w.key("min").real(d.min);
  w.key("std_dev").real(d.std_dev);
  w.close();
  w.close();
  return out;
}

std::string to_json(const ClassificationEvaluation& e) {
  std::string out;
  const std::size_t labels = e.confusion_matrix.labels.size();
  // The guess grows with the square of the label count for the matrix, linearly for the per-class
  // rows and with the curve's points if there is one. Three labels and no curve give 256 + 36 +
  // 480 = 772 bytes.
  out.reserve(256 + labels * labels * 4 + labels * 160 + (e.roc_curve ? e.roc_curve->fpr.size() * 72 : 0));
  Writer w(out);
  w.open();
  w.key("auc");
  if (e.auc) {
    w.real(*e.auc);
  } else {
    w.null();
  }
  const ClassificationReport& r = e.classification_report;
  w.key("classification_report").open();
  w.key("accuracy").real(r.accuracy);
  w.key("classes").array(r.classes, [&](const ClassMetrics& c) {
    w.open();
    w.key("f1_score").real(c.f1_score);
    w.key("label").real(c.label);
    w.key("precision").real(c.precision);
    w.key("recall").real(c.recall);
    w.key("support").count(c.support);
    w.close();
  });
  w.key("macro_f1").real(r.macro_f1);
  w.key("macro_precision").real(r.macro_precision);
  w.key("macro_recall").real(r.macro_recall);
  w.key("total_support").count(r.total_support);
  w.key("weighted_f1").real(r.weighted_f1);
  w.key("weighted_precision").real(r.weighted_precision);
  w.key("weighted_recall").real(r.weighted_recall);
  w.close();
  w.key("confusion_matrix").open();
  w.key("labels").reals(e.confusion_matrix.labels);
  w.key("matrix").open();
  // The counts go out as one flat list in their stored order; dim tells a reader how to fold it.
  // Both dimensions come from the number of labels, so the matrix must hold labels x labels counts
  // for the two to agree.
  w.key("data").counts(e.confusion_matrix.matrix);
  const std::uint64_t dim[] = {labels, labels};
  w.key("dim").counts(dim);
  w.key("v").count(1);
  w.close();
  w.close();
  w.key("feature_importance");
  write_ranking(w, e.feature_importance);
  w.key("roc_curve");
  if (e.roc_curve) {
    w.open();
    w.key("fpr").reals(e.roc_curve->fpr);
    w.key("thresholds").reals(e.roc_curve->thresholds);
    w.key("tpr").reals(e.roc_curve->tpr);
    w.close();
  } else {
    w.null();
  }
  w.close();
  return out;
}

}  // namespace quorvel::ml::engine
