/*
 * Turns the engine's evaluation results into plain Python dicts and lists behind a class whose
 * methods need no instance. The methods share one path: parse the call against a constexpr
 * signature, convert the arguments into C++ vectors, run the engine function, then either raise
 * its error or rebuild its result as Python objects. The conversion helpers leave a Python error
 * set when they fail, so a method simply returns nullptr at that point. The same signature
 * constants serve both the parsing and the method table, which the class spec hands to the frame
 * together with the constructor slot. No data passes between calls, so their order is free.
 */
#include "ml/engine/model_visualizer_class.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/engine/engine_args.hpp"
#include "ml/engine/evaluation/evaluation.hpp"
#include "ml/engine/visualiser/visualiser.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;

namespace {

// Gives back a new list reference that the callers hand straight to a DictWriter, which takes it
// over.
PyObject* floats(const std::vector<double>& v) {
  return list_of(v, [](double d) { return PyFloat_FromDouble(d); });
}

// The array's values, copied before the computation.
bool array_copy(PyObject* o, const char* param, std::vector<double>& out) {
  // The extracted array handle lives only inside this function, so the result must own its values.
  // On failure `out` keeps what it held, because the assignment comes after the extraction check.
  Array1 a;
  if (!extract_array1_f64(o, param, a)) return false;
  out = a.view().to_vector();
  return true;
}

// The empty parameter list makes the constructor one without arguments; the 0 matches the
// frame::Args<0> that parses it.
constexpr frame::Signature kNewSig{"ModelVisualizer.__new__()", {}, 0};

// `type` is the class Python is instantiating, which may be a subclass, so it is passed on to
// create_in instead of a fixed type. The empty braces build the Value, which has no fields.
PyObject* visualizer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyModelVisualizer::create_in(type, {});
}

// Array order fixes the indices used after parsing: a[0] is y_true, a[1] is y_pred and a[2] is
// labels. The number at the end of each signature equals the length of its parameter array and the
// N of the frame::Args<N> that reads it, so adding a parameter means changing the three together.
constexpr frame::Param kLabelledParams[] = {{"y_true"}, {"y_pred"}, {"labels"}};
constexpr frame::Signature kConfusionSig{"confusion_matrix()", kLabelledParams, 3};
constexpr frame::Signature kReportSig{"classification_report()", kLabelledParams, 3};
constexpr frame::Param kImportanceParams[] = {{"importances"}, {"feature_names"}};
constexpr frame::Signature kImportanceSig{"feature_importance()", kImportanceParams, 2};
constexpr frame::Param kPairParams[] = {{"y_true"}, {"y_pred"}};
constexpr frame::Signature kScatterSig{"prediction_scatter()", kPairParams, 2};
constexpr frame::Param kResidualParams[] = {{"y_true"}, {"y_pred"}, {"n_bins"}};
constexpr frame::Signature kResidualSig{"residual_distribution()", kResidualParams, 3};
constexpr frame::Param kRocParams[] = {{"y_true"}, {"y_scores"}};
constexpr frame::Signature kRocSig{"roc_curve()", kRocParams, 2};

// y_true, y_pred and labels of the two labelled methods.
bool labelled_args(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::vector<double>& y_true, std::vector<double>& y_pred, std::vector<double>& labels) {
  // The && chain stops at the first failure, so the error reported is that of the first bad
  // argument and no later conversion runs with an error pending. Vectors filled before the failure
  // stay filled; both callers drop them by returning at once.
  frame::Args<3> a;
  return a.parse(sig, args, nargs, kwnames) && array_copy(a[0], a.name(0), y_true) &&
         array_copy(a[1], a.name(1), y_pred) && arg_f64_sequence(a[2], a.name(2), labels);
}

// Converts a flat, row-major block of counts into a list of row lists. The first parameter is
// unnamed because a static method has no instance to read.
PyObject* confusion_matrix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<double> y_true, y_pred, labels;
  if (!labelled_args(kConfusionSig, args, nargs, kwnames, y_true, y_pred, labels)) return nullptr;
  auto m = engine::confusion_matrix(y_true, y_pred, labels);
  if (!m) return ml_error_to_py(m.error());
  // The dimension comes from the result's own labels, the same list returned under "labels", so
  // the number of rows always agrees with the labels the caller sees.
  const std::size_t k = m->labels.size();
  // PyList_New leaves the slots null until they are filled. Holding the list in a Ref means an
  // early return frees the partly filled list along with the rows already stored; list
  // deallocation accepts null slots.
  frame::Ref rows = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(k)));
  if (!rows) return nullptr;
  for (std::size_t r = 0; r < k; ++r) {
    // Row r covers the k counts starting at r * k. With two labels and the flat counts 5, 1, 2, 7,
    // row 0 starts at offset 0 and gives [5, 1], and row 1 starts at offset 2 and gives [2, 7].
    PyObject* row = list_of(std::span<const std::uint64_t>(m->matrix.data() + r * k, k),
                            [](std::uint64_t c) { return PyLong_FromUnsignedLongLong(c); });
    if (row == nullptr) return nullptr;
    // The macro steals the reference to `row` and does not release an old slot value, which is
    // right only because each slot of the new list is written once.
    PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(r), row);
  }
  // release() gives up the Ref's ownership as the list passes to the writer; with get() the Ref's
  // destructor would drop a reference the dict relies on.
  return DictWriter().set("matrix", rows.release()).set("labels", floats(m->labels)).done();
}

// Importances and names arrive as two separate sequences. Their lengths are not compared here;
// both go to the engine as they are, and an error it reports becomes the Python exception.
PyObject* feature_importance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<double> importances;
  std::vector<std::string> names;
  if (!a.parse(kImportanceSig, args, nargs, kwnames) || !arg_f64_sequence(a[0], a.name(0), importances) ||
      !arg_str_list(a[1], a.name(1), names)) {
    return nullptr;
  }
  auto ranked = engine::feature_importance(importances, names);
  if (!ranked) return ml_error_to_py(ranked.error());
  // The list keeps the order the engine returned, and "rank" is copied from the entry, not derived
  // from its list position.
  return list_of(*ranked, [](const engine::FeatureImportanceEntry& e) {
    return DictWriter()
        .set("feature", frame::str(e.feature))
        .set("importance", PyFloat_FromDouble(e.importance))
        .set("rank", PyLong_FromSize_t(e.rank))
        .done();
  });
}

PyObject* classification_report(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<double> y_true, y_pred, labels;
  if (!labelled_args(kReportSig, args, nargs, kwnames, y_true, y_pred, labels)) return nullptr;
  auto r = engine::classification_report(y_true, y_pred, labels);
  if (!r) return ml_error_to_py(r.error());
  // Builds one nested dict per class, then the averages beside them. Labels go back as floats, so
  // a label of 1 appears as 1.0, while the supports are Python ints because they are counts.
  return DictWriter()
      .set("classes", list_of(r->classes,
                              [](const engine::ClassMetrics& c) {
                                return DictWriter()
                                    .set("label", PyFloat_FromDouble(c.label))
                                    .set("precision", PyFloat_FromDouble(c.precision))
                                    .set("recall", PyFloat_FromDouble(c.recall))
                                    .set("f1_score", PyFloat_FromDouble(c.f1_score))
                                    .set("support", PyLong_FromUnsignedLongLong(c.support))
                                    .done();
                              }))
      .set("macro_precision", PyFloat_FromDouble(r->macro_precision))
      .set("macro_recall", PyFloat_FromDouble(r->macro_recall))
      .set("macro_f1", PyFloat_FromDouble(r->macro_f1))
      .set("weighted_precision", PyFloat_FromDouble(r->weighted_precision))
      .set("weighted_recall", PyFloat_FromDouble(r->weighted_recall))
      .set("weighted_f1", PyFloat_FromDouble(r->weighted_f1))
      .set("accuracy", PyFloat_FromDouble(r->accuracy))
      .set("total_support", PyLong_FromUnsignedLongLong(r->total_support))
      .done();
}

PyObject* prediction_scatter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<double> y_true, y_pred;
  if (!a.parse(kScatterSig, args, nargs, kwnames) || !array_copy(a[0], a.name(0), y_true) ||
      !array_copy(a[1], a.name(1), y_pred)) {
    return nullptr;
  }
  auto s = engine::prediction_scatter(y_true, y_pred);
  if (!s) return ml_error_to_py(s.error());
  // The two value lists are taken from the engine's result, not from the input copies above, so
  // whatever the engine puts in its result is what the caller plots.
  return DictWriter()
      .set("y_true", floats(s->y_true))
      .set("y_pred", floats(s->y_pred))
      .set("r_squared", PyFloat_FromDouble(s->r_squared))
      .set("rmse", PyFloat_FromDouble(s->rmse))
      .done();
}

PyObject* residual_distribution(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::vector<double> y_true, y_pred;
  std::uint64_t n_bins = 0;
  if (!a.parse(kResidualSig, args, nargs, kwnames) || !array_copy(a[0], a.name(0), y_true) ||
      !array_copy(a[1], a.name(1), y_pred) || !frame::arg_u64(a[2], a.name(2), n_bins)) {
    return nullptr;
  }
  // The bin count is read as 64 bits and narrowed to size_t here, which loses nothing where size_t
  // is 64 bits wide. No range rule is applied at this level, so 0 also reaches the engine.
  auto d = engine::residual_distribution(y_true, y_pred, static_cast<std::size_t>(n_bins));
  if (!d) return ml_error_to_py(d.error());
  // Each bin carries both of its edges, so a caller can draw the bars without working out a bin
  // width.
  return DictWriter()
      .set("bins", list_of(d->bins,
                           [](const engine::HistogramBin& b) {
                             return DictWriter()
                                 .set("left", PyFloat_FromDouble(b.left))
                                 .set("right", PyFloat_FromDouble(b.right))
                                 .set("count", PyLong_FromSize_t(b.count))
                                 .done();
                           }))
      .set("mean", PyFloat_FromDouble(d->mean))
      .set("std_dev", PyFloat_FromDouble(d->std_dev))
      .set("min", PyFloat_FromDouble(d->min))
      .set("max", PyFloat_FromDouble(d->max))
      .done();
}

PyObject* roc_curve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<double> y_true, y_scores;
  if (!a.parse(kRocSig, args, nargs, kwnames) || !array_copy(a[0], a.name(0), y_true) ||
      !array_copy(a[1], a.name(1), y_scores)) {
    return nullptr;
  }
  // engine_call can run the lambda with the interpreter lock released when the given size is
  // large. The lambda must therefore touch no Python object: it reads only the two vectors copied
  // above, which also keeps another thread's writes to the arrays out of the computation.
  // Capturing by reference works because both vectors outlive the call.
  auto curve = engine_call(y_true.size(), [&] { return engine::roc_curve(y_true, y_scores); });
  if (!curve) return ml_error_to_py(curve.error());
  // The area is derived from the finished curve, so this must follow the error check: before it,
  // *curve might hold no value.
  const double auc = engine::roc_auc(*curve);
  return DictWriter()
      .set("fpr", floats(curve->fpr))
      .set("tpr", floats(curve->tpr))
      .set("thresholds", floats(curve->thresholds))
      .set("auc", PyFloat_FromDouble(auc))
      .done();
}

// CPython keeps pointers into this table after the type is created, so it needs static storage,
// and it finds the end by the closing sentinel entry, which must stay last. Each entry repeats the
// signature its function parses with; keep the two the same, or the described parameters will
// differ from the accepted ones.
PyMethodDef kMethods[] = {
    frame::static_method<&confusion_matrix>("confusion_matrix", kConfusionSig,
                                            "The confusion matrix of y_true against y_pred over `labels`: "
                                            "{\"matrix\": rows of counts, \"labels\": [...]}."),
    frame::static_method<&roc_curve>("roc_curve", kRocSig,
                                     "The ROC curve of binary y_true (1 positive) against y_scores, with its "
                                     "area: {\"fpr\", \"tpr\", \"thresholds\", \"auc\"}."),
    frame::static_method<&feature_importance>("feature_importance", kImportanceSig,
                                              "The features ranked by importance, most important first: "
                                              "[{\"feature\", \"importance\", \"rank\"}, ...]."),
    frame::static_method<&classification_report>("classification_report", kReportSig,
                                                 "Per-label precision, recall, F1 and support, with their "
                                                 "macro and weighted averages and the accuracy."),
    frame::static_method<&prediction_scatter>("prediction_scatter", kScatterSig,
                                              "Predicted against actual values with R^2 and RMSE."),
    frame::static_method<&residual_distribution>("residual_distribution", kResidualSig,
                                                 "A histogram of the residuals (actual minus predicted) in "
                                                 "`n_bins` bins, with their mean, standard deviation, "
                                                 "minimum and maximum."),
    frame::end_of_methods(),
};

// The zero slot ends the array. Only construction is set here, through a trampoline that adapts
// visualizer_new to the slot's calling form.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&visualizer_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ModelVisualizerClass::spec() {
  return {"quorvel._quorvel.ModelVisualizer",
          frame::class_doc("ModelVisualizer", kNewSig,
                           "Pure-data evaluation visualiser producing JSON-shaped dicts (confusion matrix, ROC "
                           "curve, feature importance and others); rendering is left to the caller. All "
                           "methods are static."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::ml
