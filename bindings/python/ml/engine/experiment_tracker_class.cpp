/*
 * Exposes experiment tracking to Python: a method parses its arguments, converts them to C++
 * values, calls the engine tracker and turns the outcome into Python objects or an exception. The
 * constructor picks the back end once, a directory or memory, and the methods then go through the
 * same tracker pointer without knowing which it is. Runs come back as newly built dicts and lists,
 * so changing those in Python leaves the stored run alone. In each method the MethodCall must
 * begin before an argument or the tracker is touched, and views into the arguments are used only
 * while it lives.
 */
#include "ml/engine/experiment_tracker_class.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <span>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "frame/method_call.hpp"
#include "ml/engine/engine_args.hpp"
#include "ml/engine/tracker/filesystem_tracker.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;
using quorvel::ml::ParamMap;
using quorvel::ml::ParamValue;

namespace {

// Read once for each directory tracker, when it is constructed; a later change does not reach
// trackers that already exist. Zero means no hook.
std::atomic<int> g_exit_before_rename{0};

// Takes no borrow itself, so the caller must already hold one, as tracker_repr does.
engine::ExperimentTracker& tracker_of(PyObject* self) { return *PyExperimentTracker::of(self)->value.tracker; }

// ---------------------------------------------------------------------------
// Run records as dicts

class DictBuilder {
 public:
  // If PyDict_New fails, `d_` is empty and each later put() only drops its value. A chain of puts
  // therefore needs no check until release().
  DictBuilder() : d_(frame::Ref::steal(PyDict_New())) {}
  // Takes over `value` (a new reference or nullptr).
  DictBuilder& put(const char* key, PyObject* value) {
    // Owning the value first releases it on every path. PyDict_SetItemString takes a reference of
    // its own, so this one has to be dropped after a success too.
    frame::Ref v = frame::Ref::steal(value);
    // One failure throws away the whole dict, so a half-filled record never reaches Python. The
    // exception set by the failed call stays pending.
    if (d_ && (!v || PyDict_SetItemString(d_.get(), key, v.get()) != 0)) d_ = frame::Ref();
    return *this;
  }
  // Hands the caller the only reference, or nullptr when a put failed. The builder is empty
  // afterwards.
  PyObject* release() { return d_.release(); }

 private:
  frame::Ref d_;
};

PyObject* ms_of(engine::WallTime t) { return py_u64(engine::to_epoch_ms(t)); }

PyObject* metric_entry_dict(const engine::LocalMetricEntry& e) {
  return DictBuilder().put("step", py_u64(e.step)).put("value", PyFloat_FromDouble(e.value)).put("timestamp_ms", ms_of(e.timestamp)).release();
}

// Each accessor gives null unless the value is of its kind, so the first non-null one decides the
// Python type. A value that none of them takes becomes None, the counterpart of ParamValue::none()
// in param_from_py.
PyObject* param_to_py(const ParamValue& v) {
  if (const bool* b = v.as_bool()) return frame::boolean(*b);
  if (const std::int64_t* i = v.as_int()) return PyLong_FromLongLong(*i);
  if (const double* d = v.as_float()) return PyFloat_FromDouble(*d);
  if (const std::string* s = v.as_text()) return frame::str(*s);
  return frame::none();
}

// Keys are already in ascending byte order: the record's maps are ordered so.
template <class Map, class F>
PyObject* dict_of(const Map& map, F value) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const auto& [key, v] : map) {
    // PyDict_SetItem does not steal, unlike PyList_SET_ITEM in list_of, so key and value stay
    // owned here and are released at the end of each round. A null from `value` ends the loop and
    // drops the partial dict.
    frame::Ref k = frame::Ref::steal(frame::str(key));
    frame::Ref o = frame::Ref::steal(value(v));
    if (!k || !o || PyDict_SetItem(d.get(), k.get(), o.get()) != 0) return nullptr;
  }
  return d.release();
}

// Experiment name and end time are put as None when absent, not left out, so every run has the
// same keys. Metrics nest two levels: metric name to a list of entries, each a dict with step,
// value and timestamp. A failure at any depth comes up as a null value and makes the whole result
// nullptr.
PyObject* run_dict(const engine::LocalRunRecord& r) {
  return DictBuilder()
      .put("run_id", frame::str(r.run_id))
      .put("name", frame::str(r.name))
      .put("experiment_name", r.experiment_name ? frame::str(*r.experiment_name) : frame::none())
      .put("status", frame::str(engine::run_status_text(r.status)))
      .put("start_time_ms", ms_of(r.start_time))
      .put("end_time_ms", r.end_time ? ms_of(*r.end_time) : frame::none())
      .put("params", dict_of(r.params, param_to_py))
      .put("metrics", dict_of(r.metrics, [](const auto& entries) { return list_of(entries, metric_entry_dict); }))
      .put("tags", dict_of(r.tags, [](const std::string& v) { return frame::str(v); }))
      .put("artifacts", list_of(r.artifacts,
                                [](const engine::LocalArtifactEntry& a) {
                                  return DictBuilder()
                                      .put("name", frame::str(a.name))
                                      .put("size_bytes", py_u64(a.size_bytes))
                                      .put("timestamp_ms", ms_of(a.timestamp))
                                      .release();
                                }))
      .release();
}

// ---------------------------------------------------------------------------
// Parameter values: the first kind that takes the value.

bool param_from_py(PyObject* o, ParamValue& out) {
  // The order of the tests decides the stored kind: None, bool, integer, float, anything that
  // converts to float, then text. Failed attempts clear their exception, so the caller sees just
  // the TypeError at the end.
  if (o == Py_None) {
    out = ParamValue::none();
    return true;
  }
  // Must come before the integer test: Python's bool is a subclass of int and has __index__, so
  // True would otherwise be stored as 1.
  if (PyBool_Check(o)) {
    out = ParamValue::boolean(o == Py_True);
    return true;
  }
  // Going by __index__ and not by the exact type lets integer scalars of other libraries, such as
  // numpy.int64, be stored as integers.
  if (PyIndex_Check(o)) {
    frame::Ref index = frame::Ref::steal(PyNumber_Index(o));
    if (index) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      // -1 is both a valid result and the error value, hence the look at PyErr_Occurred. A value
      // outside 64 bits sets `overflow` without an exception: 2**63 gives overflow 1, is not taken
      // here, and ends up as the float 9223372036854775808.0 further down.
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
        out = ParamValue::integer(v);
        return true;
      }
    }
    // A failed __index__ leaves its exception pending; the conversions below test PyErr_Occurred
    // and would mistake it for their own.
    PyErr_Clear();
  }
  if (PyFloat_Check(o)) {
    out = ParamValue::real(PyFloat_AS_DOUBLE(o));
    return true;
  }
  // Takes objects with __float__ and integers too large for 64 bits. An integer beyond the range
  // of double, such as 10**400, fails here as well and is reported as an unsupported 'int'.
  // Strings take the other branch, so "0.01" stays text.
  if (!PyUnicode_Check(o)) {
    const double d = PyFloat_AsDouble(o);
    if (!(d == -1.0 && PyErr_Occurred())) {
      out = ParamValue::real(d);
      return true;
    }
    PyErr_Clear();
  } else {
    // Fails for a str that has no UTF-8 form, for instance one with a lone surrogate; that too
    // ends in the TypeError below.
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (s != nullptr) {
      out = ParamValue::text(std::string(s, static_cast<std::size_t>(n)));
      return true;
    }
    PyErr_Clear();
  }
  frame::raise(PyExc_TypeError, "unsupported param value type: " + frame::type_name(o));
  return false;
}

// Adds one dict item to `out`, the key checked before the value is converted. On failure `out` is
// unchanged and the exception is set.
bool param_entry(PyObject* key, PyObject* value, ParamMap& out) {
  std::string_view k;
  ParamValue v;
  if (!key_str(key, k) || !param_from_py(value, v)) return false;
  out.insert_or_assign(std::string(k), std::move(v));
  return true;
}

// ---------------------------------------------------------------------------
// Constructor and methods

constexpr frame::Param kNewParams[] = {{"local_dir", false}};
// The count at the end equals the number of entries in the parameter array and the size given to
// Args or MethodCall; adding a parameter means changing all three.
constexpr frame::Signature kNewSig{"ExperimentTracker.__new__()", kNewParams, 1};

// Opens the back end before any Python object exists, so a directory that cannot be opened raises
// without leaving a half-built tracker behind.
PyObject* tracker_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::unique_ptr<engine::TrackerBackend> backend;
  if (frame::given(a[0])) {
    std::string_view dir;
    if (!frame::arg_str(a[0], a.name(0), dir)) return nullptr;
    engine::FilesystemTrackerOptions options;
    if (const int status = g_exit_before_rename.load(); status != 0) {
      // The status is captured by value, which fixes it for this tracker. _exit runs no atexit
      // handlers or destructors, so the process stops as abruptly as in a crash, with the rename
      // not done.
      options.before_rename = [status](const std::filesystem::path&) { ::_exit(status); };
    }
    auto opened = engine::FilesystemTracker::open(std::filesystem::path(std::string(dir)), std::move(options));
    if (!opened) return ml_error_to_py(opened.error());
    backend = std::make_unique<engine::FilesystemTracker>(std::move(*opened));
  } else {
    backend = std::make_unique<engine::InMemoryTracker>();
  }
  // Ownership runs in one chain: the Python object owns the engine tracker, which takes over the
  // back end.
  return PyExperimentTracker::create_in(type, {std::make_unique<engine::ExperimentTracker>(std::move(backend))});
}

// Has no arguments to parse and so no MethodCall; it takes the shared borrow by hand. A listing
// that fails counts as 0 runs and raises nothing, which keeps repr() usable. The count comes from
// a full list_runs(), not from a stored number.
PyObject* tracker_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExperimentTracker::of(self)->borrow)) return nullptr;
  auto runs = tracker_of(self).list_runs();
  const std::size_t n = runs ? runs->size() : 0;
  return frame::str("ExperimentTracker(runs=" + std::to_string(n) + ")");
}

constexpr frame::Param kStartParams[] = {{"name"}, {"experiment", false}};
// Entries marked false may be left out of the call; the others are required.
constexpr frame::Signature kStartSig{"ExperimentTracker.start_run()", kStartParams, 2};

PyObject* start_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 2> call;
  if (!call.begin(kStartSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  std::optional<std::string> experiment;
  // optional_str leaves `experiment` unset for None, which is how a run without an experiment is
  // told from one with an empty name.
  if (!frame::arg_str(call[0], call.name(0), name) || !optional_str(call[1], call.name(1), experiment)) return nullptr;
  // Tested before the run name, so a call with both empty reports the experiment. None skips the
  // test, while "" is refused.
  if (experiment && experiment->empty()) {
    frame::raise(PyExc_RuntimeError, "invalid input: experiment name must not be empty");
    return nullptr;
  }
  if (name.empty()) {
    frame::raise(PyExc_RuntimeError, "invalid input: run name must not be empty");
    return nullptr;
  }
  auto& t = call.value().tracker;
  auto id = experiment ? t->start_experiment_run(*experiment, name) : t->start_run(name);
  return result_to_py(std::move(id), [](std::string&& s) { return frame::str(s); });
}

constexpr frame::Param kParamParams[] = {{"run_id"}, {"key"}, {"value"}};
constexpr frame::Signature kParamSig{"ExperimentTracker.log_param()", kParamParams, 3};

// Wraps the single pair in a map and uses the engine's log_params, so one parameter and many take
// the same path.
PyObject* log_param(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 3> call;
  if (!call.begin(kParamSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, key;
  ParamValue v;
  if (!frame::arg_str(call[0], call.name(0), run_id) || !frame::arg_str(call[1], call.name(1), key) ||
      !param_from_py(call[2], v)) {
    return nullptr;
  }
  ParamMap params;
  params.emplace(std::string(key), std::move(v));
  return none_or_raise(call.value().tracker->log_params(run_id, params));
}

constexpr frame::Param kParamsParams[] = {{"run_id"}, {"params"}};
constexpr frame::Signature kParamsSig{"ExperimentTracker.log_params()", kParamsParams, 2};

// Collects the whole dict into an ordered map before the one engine call. An empty dict still
// reaches the engine, with an empty map.
PyObject* log_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 2> call;
  if (!call.begin(kParamsSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id;
  if (!frame::arg_str(call[0], call.name(0), run_id) || !frame::arg_dict(call[1], call.name(1))) return nullptr;
  ParamMap params;
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  frame::Ref dict = frame::Ref::borrow(call[1]);
  while (PyDict_Next(dict.get(), &pos, &k, &v)) {
    // PyDict_Next hands out borrowed references. The conversion can run Python code through
    // __index__ or __float__, so the pair is held for the length of the round.
    frame::Ref key = frame::Ref::borrow(k);
    frame::Ref value = frame::Ref::borrow(v);
    if (!param_entry(key.get(), value.get(), params)) return nullptr;
  }
  return none_or_raise(call.value().tracker->log_params(run_id, params));
}

constexpr frame::Param kMetricParams[] = {{"run_id"}, {"key"}, {"value"}, {"step", false}};
constexpr frame::Signature kMetricSig{"ExperimentTracker.log_metric()", kMetricParams, 4};

PyObject* log_metric(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 4> call;
  if (!call.begin(kMetricSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, key;
  double value = 0;
  std::optional<std::uint64_t> step;
  if (!frame::arg_str(call[0], call.name(0), run_id) || !frame::arg_str(call[1], call.name(1), key) ||
      !frame::arg_f64(call[2], call.name(2), value) || !optional_u64(call[3], call.name(3), step)) {
    return nullptr;
  }
  auto& t = call.value().tracker;
  // Tests whether a step was given, not its value: step=0 goes to log_metric_at with 0, while None
  // goes to log_metric, which picks the step itself.
  return none_or_raise(step ? t->log_metric_at(run_id, key, value, *step) : t->log_metric(run_id, key, value));
}

// Meant only for values that failed std::isfinite: any other positive number would come out as
// "inf" and zero as "-inf".
std::string finite_text(double v) { return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf"); }

constexpr frame::Param kMetricsParams[] = {{"run_id"}, {"metrics"}};
constexpr frame::Signature kMetricsSig{"ExperimentTracker.log_metrics()", kMetricsParams, 2};

// Works like log_params with numbers as values. Every entry is checked before the engine call, so
// with {"loss": 0.5, "acc": nan} the call raises "metric value must be finite, got NaN for 'acc'"
// and "loss" is not logged either.
PyObject* log_metrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 2> call;
  if (!call.begin(kMetricsSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id;
  if (!frame::arg_str(call[0], call.name(0), run_id) || !frame::arg_dict(call[1], call.name(1))) return nullptr;
  engine::MetricMap metrics;
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  frame::Ref dict = frame::Ref::borrow(call[1]);
  while (PyDict_Next(dict.get(), &pos, &k, &v)) {
    frame::Ref key_obj = frame::Ref::borrow(k);
    frame::Ref value_obj = frame::Ref::borrow(v);
    // Points into `key_obj`, which outlives the float conversion and the error text below; the map
    // gets its own copy of the key.
    std::string_view key;
    if (!key_str(key_obj.get(), key)) return nullptr;
    // Accepts whatever Python converts to float, so 3 becomes 3.0 and True becomes 1.0. As -1.0 is
    // also a valid metric, only a pending exception marks a failure.
    const double d = PyFloat_AsDouble(value_obj.get());
    if (d == -1.0 && PyErr_Occurred()) return nullptr;
    if (!std::isfinite(d)) {
      frame::raise(PyExc_ValueError,
                   "metric value must be finite, got " + finite_text(d) + " for '" + std::string(key) + "'");
      return nullptr;
    }
    metrics.insert_or_assign(std::string(key), d);
  }
  return none_or_raise(call.value().tracker->log_metrics(run_id, metrics));
}

constexpr frame::Param kArtifactParams[] = {{"run_id"}, {"name"}, {"data"}};
constexpr frame::Signature kArtifactSig{"ExperimentTracker.log_artifact()", kArtifactParams, 3};

PyObject* log_artifact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 3> call;
  if (!call.begin(kArtifactSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, name;
  if (!frame::arg_str(call[0], call.name(0), run_id) || !frame::arg_str(call[1], call.name(1), name)) return nullptr;
  // Only bytes and its subclasses pass. A bytearray or memoryview is refused, as its content could
  // change while the span below points at it.
  if (!PyBytes_Check(call[2])) {
    frame::raise_not_instance(call[2], "PyBytes", call.name(2));
    return nullptr;
  }
  // The bytes object is immutable and held by the call: read in place.
  frame::Ref data = frame::Ref::borrow(call[2]);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.get()));
  // The length comes from the object and not from a terminator, so zero bytes inside the data are
  // kept, and b"" gives an empty span.
  const std::span<const std::uint8_t> span(bytes, static_cast<std::size_t>(PyBytes_GET_SIZE(data.get())));
  return none_or_raise(call.value().tracker->log_artifact(run_id, name, span));
}

constexpr frame::Param kTagParams[] = {{"run_id"}, {"key"}, {"value"}};
constexpr frame::Signature kTagSig{"ExperimentTracker.set_tag()", kTagParams, 3};

// Tag values must be str: unlike log_param there is no conversion, so a number has to be turned
// into text by the caller.
PyObject* set_tag(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 3> call;
  if (!call.begin(kTagSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, key, value;
  if (!frame::arg_str(call[0], call.name(0), run_id) || !frame::arg_str(call[1], call.name(1), key) ||
      !frame::arg_str(call[2], call.name(2), value)) {
    return nullptr;
  }
  return none_or_raise(call.value().tracker->set_tag(run_id, key, value));
}

constexpr frame::Param kRunParams[] = {{"run_id"}};
// The five signatures share one parameter list but stay separate objects, because on_run takes its
// signature as a template argument by reference and each carries its own method name.
constexpr frame::Signature kEndSig{"ExperimentTracker.end_run()", kRunParams, 1};
constexpr frame::Signature kFailSig{"ExperimentTracker.fail_run()", kRunParams, 1};
constexpr frame::Signature kKillSig{"ExperimentTracker.kill_run()", kRunParams, 1};
constexpr frame::Signature kGetSig{"ExperimentTracker.get_run()", kRunParams, 1};
constexpr frame::Signature kPlotSig{"ExperimentTracker.plot_training_history()", kRunParams, 1};

// One run id, then `op` on the tracker.
template <const frame::Signature& Sig, class Op>
PyObject* on_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Op op) {
  // `call` stays alive until `op` has returned, so both the borrow and the text behind `run_id`
  // hold for the whole engine call and the conversion of its result. `op` must not keep the view.
  frame::MethodCall<PyExperimentTracker, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id;
  if (!frame::arg_str(call[0], call.name(0), run_id)) return nullptr;
  return op(*call.value().tracker, run_id);
}

// This and the next two methods differ only in their signature and in the engine call that closes
// the run.
PyObject* end_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_run<kEndSig>(self, args, nargs, kwnames, [](auto& t, std::string_view id) { return none_or_raise(t.end_run(id)); });
}
PyObject* fail_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_run<kFailSig>(self, args, nargs, kwnames, [](auto& t, std::string_view id) { return none_or_raise(t.fail_run(id)); });
}
PyObject* kill_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_run<kKillSig>(self, args, nargs, kwnames, [](auto& t, std::string_view id) { return none_or_raise(t.kill_run(id)); });
}
PyObject* get_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The inner lambda gets the record only on success; a failed lookup is turned into an exception
  // by result_to_py.
  return on_run<kGetSig>(self, args, nargs, kwnames, [](auto& t, std::string_view id) {
    return result_to_py(t.get_run(id), [](engine::LocalRunRecord&& r) { return run_dict(r); });
  });
}
PyObject* plot_training_history(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_run<kPlotSig>(self, args, nargs, kwnames, [](auto& t, std::string_view id) {
    return result_to_py(t.plot_training_history(id), [](std::string&& svg) { return frame::str(svg); });
  });
}

constexpr frame::Signature kListSig{"ExperimentTracker.list_runs()", {}, 0};

// Converts every run in full, with all metric entries and the artifact list, so the cost grows
// with everything logged. For one series get_metric_history builds far less.
PyObject* list_runs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  return result_to_py(call.value().tracker->list_runs(),
                      [](std::vector<engine::LocalRunRecord>&& runs) { return list_of(runs, run_dict); });
}

constexpr frame::Param kHistoryParams[] = {{"run_id"}, {"key"}};
constexpr frame::Signature kHistorySig{"ExperimentTracker.get_metric_history()", kHistoryParams, 2};

// Returns the same entry dicts that get_run puts under "metrics", but for one key.
PyObject* get_metric_history(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExperimentTracker, 2> call;
  if (!call.begin(kHistorySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, key;
  if (!frame::arg_str(call[0], call.name(0), run_id) || !frame::arg_str(call[1], call.name(1), key)) return nullptr;
  return result_to_py(call.value().tracker->get_metric_history(run_id, key),
                      [](std::vector<engine::LocalMetricEntry>&& h) { return list_of(h, metric_entry_dict); });
}

// The signature in an entry must be the one its function passes to begin(), or the published
// signature and the accepted arguments drift apart. CPython keeps a pointer to this table, so it
// needs static storage and the closing entry.
PyMethodDef kMethods[] = {
    frame::method<&start_run>("start_run", kStartSig,
                              "Starts a new run and returns its id.\n\n`name` is a human-readable run name; "
                              "`experiment` an optional experiment name to group the run under."),
    frame::method<&log_param>("log_param", kParamSig, "Logs one hyperparameter (name to value)."),
    frame::method<&log_params>("log_params", kParamsSig, "Logs several hyperparameters from a dict."),
    frame::method<&log_metric>("log_metric", kMetricSig,
                               "Logs a metric value, optionally at `step`; without one the step is the number of "
                               "values the metric already holds. NaN and infinities are refused."),
    frame::method<&log_metrics>("log_metrics", kMetricsSig, "Logs several metrics at once from a dict of name to value."),
    frame::method<&log_artifact>("log_artifact", kArtifactSig,
                                 "Logs raw artifact bytes (model weights, an SVG plot, a JSON report, ...)."),
    frame::method<&set_tag>("set_tag", kTagSig, "Sets a free-form tag on a run."),
    frame::method<&end_run>("end_run", kEndSig, "Marks a run completed."),
    frame::method<&fail_run>("fail_run", kFailSig, "Marks a run failed."),
    frame::method<&kill_run>("kill_run", kKillSig, "Marks a run killed."),
    frame::method<&get_run>("get_run", kGetSig,
                            "A run as a dict with its status, params, metrics, tags and artifacts."),
    frame::method<&list_runs>("list_runs", kListSig, "All runs, newest first."),
    frame::method<&get_metric_history>("get_metric_history", kHistorySig, "The full time series of one metric."),
    frame::method<&plot_training_history>("plot_training_history", kPlotSig,
                                          "An SVG line chart of all metrics of a run."),
    frame::end_of_methods(),
};

// Construction happens wholly in tp_new, and no tp_init is listed. The zero entry ends the array.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tracker_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracker_repr>)},
    {0, nullptr},
};

}  // namespace

void set_tracker_exit_before_rename(int status) noexcept { g_exit_before_rename.store(status); }

// The spec points at kMethods and kSlots and does not copy their contents here; both live as long
// as the module's code.
frame::ClassSpec ExperimentTrackerClass::spec() {
  return {"quorvel.ml.ExperimentTracker",
          frame::class_doc("ExperimentTracker", kNewSig,
                           "Experiment tracker — record training runs, hyperparameters, and metrics.\n\n"
                           "Runs live in memory by default; with `local_dir` each run persists as a JSON file "
                           "in that directory. With `local_dir` None runs are lost on process exit.\n\n"
                           "Example::\n\n"
                           "    t = ExperimentTracker()\n"
                           "    run = t.start_run(\"trial-1\", experiment=\"my-experiment\")\n"
                           "    t.log_param(run, \"lr\", 0.01)\n"
                           "    t.log_metric(run, \"loss\", 0.5, step=0)\n"
                           "    t.log_metric(run, \"loss\", 0.3, step=1)\n"
                           "    t.end_run(run)\n"
                           "    assert t.get_run(run)[\"status\"] == \"COMPLETED\""),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::ml
