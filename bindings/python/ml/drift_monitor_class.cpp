/*
 * Wraps the engine's drift monitor as a Python class. Methods that take data follow one path:
 * parse the arguments, extract NumPy input into a local array, run the engine on a view of it
 * through engine_call, then turn the result into a dict or the engine's error into an exception.
 * Methods without arguments share one template that hands a const monitor to a small rendering
 * function. The dicts are built anew on each call, so changing one in Python does not alter the
 * monitor. Predictions have their own reference, set separately from the feature reference given
 * at construction.
 */
#include "ml/drift_monitor_class.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace {

namespace engine = quorvel::ml::engine;
using engine::DriftMonitor;
using quorvel::ml::MlError;

// Builds a Python list of the same length and order as values; an empty vector gives an empty
// list. The convert function must return a new reference, or null with a Python error set.
template <class T, class Convert>
PyObject* list_of(const std::vector<T>& values, Convert convert) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = convert(values[i]);
    // The slots not yet filled are null, which list deallocation accepts, so the half-built list
    // can simply be dropped here.
    if (item == nullptr) return nullptr;
    // Steals the reference to item, so it must not be released afterwards. The macro does no
    // bounds check; the index stays below the size the list was made with.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Shared by the per-feature results and the prediction result, so both have the same keys in
// Python.
PyObject* result_dict(const engine::FeatureDrift& r) {
  return DictWriter()
      .set("feature_name", frame::str(r.feature_name))
      .set("psi", PyFloat_FromDouble(r.psi))
      .set("ks_statistic", PyFloat_FromDouble(r.ks_statistic))
      .set("ks_p_value", PyFloat_FromDouble(r.ks_p_value))
      .set("drifted", frame::boolean(r.drifted))
      .done();
}

// {name: f(name)} over the feature names in order, each name once.
template <class F>
PyObject* per_feature(const std::vector<std::string>& names, F f) {
  // For the names "a" and "b" this gives {"a": f("a"), "b": f("b")}. A repeated name would run f
  // again and replace the value while keeping the key's first position. Here f returns a new
  // reference, or null with an error set.
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const std::string& name : names) {
    // The key keeps the whole name, NULs included, as Python gave it.
    frame::Ref key = frame::Ref::steal(frame::str(name));
    // When the key could not be made, f is not called, since it would run with a Python error
    // already pending. The empty value then ends the loop below before the null key is used.
    frame::Ref value = key ? frame::Ref::steal(f(name)) : frame::Ref();
    // PyDict_SetItem takes its own references, unlike PyList_SET_ITEM, so key and value are still
    // released by their owners on each turn.
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* report_dict(const DriftMonitor& monitor, const engine::DriftReport& report) {
  // Walking the monitor's names, and not the report's map, gives the features in construction
  // order. It also means the monitor must be the one that made the report.
  PyObject* features = per_feature(monitor.feature_names(), [&](const std::string& name) -> PyObject* {
    auto it = report.features.find(name);
    if (it == report.features.end()) return frame::none();  // a report always holds every name
    return result_dict(it->second);
  });
  // The prediction_drift key is present even when the report has no such result; its value is then
  // None, so Python code can read it without testing for the key.
  return DictWriter()
      .set("features", features)
      .set("prediction_drift", report.prediction_drift ? result_dict(*report.prediction_drift) : frame::none())
      .set("overall_drifted", frame::boolean(report.overall_drifted))
      .done();
}

// Uses the same four keys that the constructor reads, so the dict returned by config() can be
// passed back as the config of a new monitor. A key added to one side needs adding to the other.
PyObject* config_dict_of(const engine::DriftConfig& c) {
  return DictWriter()
      .set("psi_threshold", PyFloat_FromDouble(c.psi_threshold))
      .set("ks_threshold", PyFloat_FromDouble(c.ks_threshold))
      .set("num_bins", PyLong_FromSize_t(c.num_bins))
      .set("window_size", PyLong_FromSize_t(c.window_size))
      .done();
}

constexpr frame::Param kNewParams[] = {{"reference"}, {"feature_names"}, {"config", false}};
constexpr frame::Signature kNewSig{"DriftMonitor.__new__()", kNewParams, 3};

// Arguments are converted in signature order, array then names then config, so with several bad
// ones the earliest is reported. No Python object is created until the engine has accepted
// everything.
PyObject* monitor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  Array2 reference;
  std::vector<std::string> names;
  if (!extract_array2_f64(a[0], a.name(0), reference) || !arg_str_list(a[1], a.name(1), names)) return nullptr;
  PyObject* dict = nullptr;
  engine::DriftConfig config;
  // The config starts at the engine's defaults and the integers pass through 64-bit locals, the
  // type config_u64 writes. With {"num_bins": 20}, bins becomes 20 while the window stays 100 and
  // the thresholds stay 0.2 and 0.05.
  std::uint64_t bins = config.num_bins, window = config.window_size;
  if (!config_dict(a[2], dict) || !config_f64(dict, "psi_threshold", config.psi_threshold) ||
      !config_f64(dict, "ks_threshold", config.ks_threshold) || !config_u64(dict, "num_bins", bins) ||
      !config_u64(dict, "window_size", window)) {
    return nullptr;
  }
  config.num_bins = bins;
  config.window_size = window;
  // The view refers to the array held in reference, which must stay in scope until the engine call
  // returns.
  const quorvel::ml::MatrixView view = reference.view();
  // The first argument is the number of input elements: 1000 rows of 8 columns give 8000. The
  // names are moved into the engine, so they must not be read after this call.
  auto made = engine_call(view.rows() * view.cols(),
                          [&] { return DriftMonitor::create(view, std::move(names), config); });
  // Covers whatever the engine rejects; the values from the config dict reach it as parsed, with
  // no range check of their own here.
  if (!made) return ml_error_to_py(made.error());
  return PyDriftMonitor::create_in(type, {std::move(*made)});
}

constexpr frame::Param kCurrentParams[] = {{"current"}};
constexpr frame::Signature kCheckSig{"DriftMonitor.check()", kCurrentParams, 1};
// Shared by both prediction methods, so renaming the parameter changes the keyword of each.
constexpr frame::Param kPredictionParams[] = {{"predictions"}};
constexpr frame::Signature kSetPredSig{"DriftMonitor.set_prediction_reference()", kPredictionParams, 1};
constexpr frame::Signature kCheckPredSig{"DriftMonitor.check_predictions()", kPredictionParams, 1};
constexpr frame::Param kDataParams[] = {{"data"}};
constexpr frame::Signature kResetSig{"DriftMonitor.reset_reference()", kDataParams, 1};

// Needs the mutating form of the call because the engine appends the report to the history. The
// input is extracted first, so an argument that cannot be converted leaves the history untouched.
PyObject* check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyDriftMonitor, 1> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  Array2 current;
  if (!extract_array2_f64(call[0], call.name(0), current)) return nullptr;
  DriftMonitor& monitor = call.value().monitor;
  const quorvel::ml::MatrixView view = current.view();
  auto report = engine_call(view.rows() * view.cols(), [&] { return monitor.check(view); });
  // The renderer reads the feature names from the monitor, so it has to run while call still holds
  // the object.
  return result_to_py(std::move(report), [&](const engine::DriftReport& r) { return report_dict(monitor, r); });
}

PyObject* set_prediction_reference(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyDriftMonitor, 1> call;
  if (!call.begin(kSetPredSig, self, args, nargs, kwnames)) return nullptr;
  Array1 predictions;
  if (!extract_array1_f64(call[0], call.name(0), predictions)) return nullptr;
  DriftMonitor& monitor = call.value().monitor;
  const quorvel::ml::VectorView view = predictions.view();
  // The lambda refers to locals by reference, which is sound because the result is back before
  // they go out of scope; only the error matters here, as success carries nothing to render.
  auto set = engine_call(view.size(), [&] { return monitor.set_prediction_reference(view); });
  if (!set) return ml_error_to_py(set.error());
  return frame::none();
}

PyObject* check_predictions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyDriftMonitor, 1> call;
  if (!call.begin(kCheckPredSig, self, args, nargs, kwnames)) return nullptr;
  Array1 predictions;
  if (!extract_array1_f64(call[0], call.name(0), predictions)) return nullptr;
  // Bound as const, so this path can reach only the engine's const methods and cannot add to the
  // history.
  const DriftMonitor& monitor = call.value().monitor;
  const quorvel::ml::VectorView view = predictions.view();
  auto result = engine_call(view.size(), [&] { return monitor.check_predictions(view); });
  return result_to_py(std::move(result), [](const engine::FeatureDrift& r) { return result_dict(r); });
}

// Takes the matrix in the same form as the constructor but no names or config. The engine changes
// the reference, the prediction reference and the history within one call, while this method holds
// the monitor.
PyObject* reset_reference(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyDriftMonitor, 1> call;
  if (!call.begin(kResetSig, self, args, nargs, kwnames)) return nullptr;
  Array2 data;
  if (!extract_array2_f64(call[0], call.name(0), data)) return nullptr;
  DriftMonitor& monitor = call.value().monitor;
  const quorvel::ml::MatrixView view = data.view();
  auto reset = engine_call(view.rows() * view.cols(), [&] { return monitor.reset_reference(view); });
  if (!reset) return ml_error_to_py(reset.error());
  return frame::none();
}

// These signatures are template arguments of reader, which takes them by reference; they must
// therefore be objects with static storage and cannot become locals.
constexpr frame::Signature kHistorySig{"DriftMonitor.history()", {}, 0};
constexpr frame::Signature kSnapshotSig{"DriftMonitor.reference_snapshot()", {}, 0};
constexpr frame::Signature kConfigSig{"DriftMonitor.config()", {}, 0};
constexpr frame::Signature kNamesSig{"DriftMonitor.feature_names()", {}, 0};

// A method without arguments: f(monitor) under the shared borrow.
template <const frame::Signature& Sig, PyObject* (*F)(const DriftMonitor&)>
PyObject* reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // F runs while call holds the object, so it may follow references into the monitor, but what it
  // returns must be a Python object that owns its data. A null from F goes to Python as the error
  // it set.
  frame::MethodCall<PyDriftMonitor> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return F(call.value().monitor);
}

PyObject* history_of(const DriftMonitor& monitor) {
  const auto& history = monitor.history();
  // The size is fixed before the loop, so the history must not change while it is walked; the call
  // in reader holds the monitor for that time.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(history.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const engine::DriftReport& report : history) {
    PyObject* item = report_dict(monitor, report);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), i++, item);
  }
  return list.release();
}

PyObject* snapshot_of(const DriftMonitor& monitor) {
  PyObject* features = per_feature(monitor.feature_names(), [&](const std::string& name) -> PyObject* {
    // A name the engine has no reference for becomes None, so the dict still has a key for each
    // feature.
    const engine::FeatureReference* r = monitor.reference(name);
    return r != nullptr ? distribution_snapshot_to_dict(*r) : frame::none();
  });
  // Empty until set_prediction_reference has succeeded, and again after reset_reference; Python
  // then sees None.
  const auto& prediction = monitor.prediction_reference();
  return DictWriter()
      .set("feature_distributions", features)
      .set("prediction_distribution", prediction ? distribution_snapshot_to_dict(*prediction) : frame::none())
      .set("sample_count", PyLong_FromSize_t(monitor.sample_count()))
      .done();
}

// Returns all four settings in effect, including defaults the caller never passed.
PyObject* config_of(const DriftMonitor& monitor) { return config_dict_of(monitor.config()); }

PyObject* names_of(const DriftMonitor& monitor) {
  return list_of(monitor.feature_names(), [](const std::string& n) { return frame::str(n); });
}

// Shows only counts: a monitor of 8 features with 3 kept reports prints as
// DriftMonitor(features=8, history=3).
PyObject* monitor_repr(PyObject* self) {
  return frame::read_shared<PyDriftMonitor>(self, [](const DriftMonitorClass::Value& v) {
    return frame::str("DriftMonitor(features=" + std::to_string(v.monitor.feature_names().size()) +
                      ", history=" + std::to_string(v.monitor.history().size()) + ")");
  });
}

// CPython reads a method table up to its terminating row, so new methods go above end_of_methods.
PyMethodDef kMethods[] = {
    frame::method<&check>("check", kCheckSig,
                          "Compares `current` (one column per feature) with the reference; returns the drift "
                          "report and keeps it in the history."),
    frame::method<&check_predictions>("check_predictions", kCheckPredSig,
                                      "Compares a vector of predictions with the prediction reference; the "
                                      "result is not kept in the history."),
    frame::method<&set_prediction_reference>("set_prediction_reference", kSetPredSig,
                                             "Sets (or replaces) the reference distribution of predictions."),
    frame::method<&reader<kHistorySig, &history_of>>("history", kHistorySig,
                                                     "The retained drift reports, oldest first."),
    frame::method<&reader<kSnapshotSig, &snapshot_of>>("reference_snapshot", kSnapshotSig,
                                                       "The reference distributions, as a dict."),
    frame::method<&reset_reference>("reset_reference", kResetSig,
                                    "Replaces the reference with `data`, drops the prediction reference and "
                                    "empties the history."),
    frame::method<&reader<kConfigSig, &config_of>>("config", kConfigSig, "The configuration, as a dict."),
    frame::method<&reader<kNamesSig, &names_of>>("feature_names", kNamesSig,
                                                 "The feature names, in construction order."),
    frame::end_of_methods(),
};

// The object is built completely in __new__, with no __init__ slot, so a monitor never exists in
// Python without its engine state.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&monitor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&monitor_repr>)},
    {0, nullptr},
};

}  // namespace

// Two keys differ from the engine's field names: "bins" holds the bin edges and "counts" the
// number of samples per bin. Feature and prediction references both go through here and so look
// the same in Python.
PyObject* distribution_snapshot_to_dict(const engine::FeatureReference& s) {
  return DictWriter()
      .set("bins", list_of(s.bin_edges, [](double e) { return PyFloat_FromDouble(e); }))
      .set("counts", list_of(s.bin_counts, [](std::uint64_t c) { return PyLong_FromUnsignedLongLong(c); }))
      .set("mean", PyFloat_FromDouble(s.mean))
      .set("std_dev", PyFloat_FromDouble(s.std_dev))
      .set("min", PyFloat_FromDouble(s.min))
      .set("max", PyFloat_FromDouble(s.max))
      .done();
}

// The defaults in the doc text are written by hand, while the constructor takes them from
// DriftConfig, so a change there needs the text changed too.
frame::ClassSpec DriftMonitorClass::spec() {
  return {"quorvel.ml.DriftMonitor",
          frame::class_doc("DriftMonitor", kNewSig,
                           "Detects distribution drift of production data against a reference matrix.\n\nThe "
                           "config dict may hold `psi_threshold`, `ks_threshold`, `num_bins` and `window_size` "
                           "(defaults 0.2, 0.05, 10, 100)."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::ml
