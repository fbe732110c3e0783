#include "ml/engine/data_exploration.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"
#include "ml/engine/engine_args.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/profiling/profiling.hpp"

namespace quorvel::python::ml {

namespace profiling = quorvel::ml::profiling;

namespace {

bool put(PyObject* d, const char* key, PyObject* value) {
  frame::Ref v = frame::Ref::steal(value);
  return v && PyDict_SetItemString(d, key, v.get()) == 0;
}

PyObject* optional_float(const std::optional<double>& v) { return v ? PyFloat_FromDouble(*v) : frame::none(); }

PyObject* column_dict(const profiling::ColumnProfile& c) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  if (!put(d.get(), "name", frame::str(c.name)) || !put(d.get(), "count", py_u64(c.count)) ||
      !put(d.get(), "null_count", py_u64(c.null_count)) || !put(d.get(), "null_pct", PyFloat_FromDouble(c.null_pct)) ||
      !put(d.get(), "unique_count", py_u64(c.unique_count)) ||
      !put(d.get(), "cardinality_ratio", PyFloat_FromDouble(c.cardinality_ratio)) ||
      !put(d.get(), "mean", optional_float(c.mean)) || !put(d.get(), "std", optional_float(c.std)) ||
      !put(d.get(), "min", optional_float(c.min)) || !put(d.get(), "max", optional_float(c.max)) ||
      !put(d.get(), "median", optional_float(c.median)) || !put(d.get(), "q25", optional_float(c.q25)) ||
      !put(d.get(), "q75", optional_float(c.q75)) || !put(d.get(), "skewness", optional_float(c.skewness)) ||
      !put(d.get(), "kurtosis", optional_float(c.kurtosis)) ||
      !put(d.get(), "dtype", frame::str(profiling::dtype_short_name(c.dtype)))) {
    return nullptr;
  }
  return d.release();
}

PyObject* alert_list(const std::vector<profiling::ProfileAlert>& alerts) { return list_of(alerts, alert_to_pydict); }

// The thresholds of an explorer's alerts (the table in the header).
profiling::AlertThresholds thresholds_of(const AlertConfigValues& c) {
  profiling::AlertThresholds t;
  t.high_null_pct_threshold = c.high_null_pct_threshold;
  t.high_correlation_threshold = c.high_correlation_threshold;
  t.skewness_threshold = c.skewness_threshold;
  t.high_cardinality_ratio = c.high_cardinality_ratio;
  t.zero_pct_threshold = c.zero_pct_threshold;
  t.duplicate_pct_threshold = c.duplicate_pct_threshold;
  t.imbalance_share_threshold = 1.0 - c.imbalance_ratio_threshold;
  return t;
}

bool optional_names(PyObject* o, const char* param, std::optional<std::vector<std::string>>& out) {
  if (!frame::given(o)) return true;
  std::vector<std::string> names;
  if (!arg_str_list(o, param, names)) return false;
  out = std::move(names);
  return true;
}

Result<profiling::DataProfile, quorvel::ml::MlError> run_profile(const Array2& x,
                                                              const std::optional<std::vector<std::string>>& names) {
  const quorvel::ml::MatrixView view = x.view();
  return engine_call(view.rows() * view.cols(), [&] { return profiling::DataExplorer::profile(view, names); });
}

std::string repr_config(const AlertConfigValues& c) {
  return "AlertConfig(high_correlation_threshold=" + repr_float(c.high_correlation_threshold) +
         ", high_null_pct_threshold=" + repr_float(c.high_null_pct_threshold) +
         ", constant_threshold=" + std::to_string(c.constant_threshold) +
         ", high_cardinality_ratio=" + repr_float(c.high_cardinality_ratio) +
         ", skewness_threshold=" + repr_float(c.skewness_threshold) +
         ", zero_pct_threshold=" + repr_float(c.zero_pct_threshold) +
         ", imbalance_ratio_threshold=" + repr_float(c.imbalance_ratio_threshold) +
         ", duplicate_pct_threshold=" + repr_float(c.duplicate_pct_threshold) + ")";
}

// ---------------------------------------------------------------------------
// AlertConfig

constexpr frame::Param kConfigParams[] = {
    {"high_correlation_threshold", false, "0.9"}, {"high_null_pct_threshold", false, "0.05"},
    {"constant_threshold", false, "1"},           {"high_cardinality_ratio", false, "0.9"},
    {"skewness_threshold", false, "2.0"},         {"zero_pct_threshold", false, "0.5"},
    {"imbalance_ratio_threshold", false, "0.1"},  {"duplicate_pct_threshold", false, "0.0"}};
constexpr frame::Signature kConfigSig{"AlertConfig.__new__()", kConfigParams, 8};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<8> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  AlertConfigValues c;
  double* floats[] = {&c.high_correlation_threshold, &c.high_null_pct_threshold, nullptr,
                      &c.high_cardinality_ratio,     &c.skewness_threshold,      &c.zero_pct_threshold,
                      &c.imbalance_ratio_threshold,  &c.duplicate_pct_threshold};
  for (std::size_t i = 0; i < 8; ++i) {
    if (a[i] == nullptr) continue;
    if (floats[i] == nullptr) {
      if (!frame::arg_u64(a[i], a.name(i), c.constant_threshold)) return nullptr;
    } else if (!frame::arg_f64(a[i], a.name(i), *floats[i])) {
      return nullptr;
    }
  }
  return PyAlertConfig::create_in(type, c);
}

template <double AlertConfigValues::*Field>
PyObject* float_field(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyAlertConfig::of(self)->borrow)) return nullptr;
  return PyFloat_FromDouble(PyAlertConfig::of(self)->value.*Field);
}

PyObject* constant_threshold(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyAlertConfig::of(self)->borrow)) return nullptr;
  return py_u64(PyAlertConfig::of(self)->value.constant_threshold);
}

PyObject* config_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyAlertConfig::of(self)->borrow)) return nullptr;
  return frame::str(repr_config(PyAlertConfig::of(self)->value));
}

PyGetSetDef kConfigGetSets[] = {
    frame::getter<&float_field<&AlertConfigValues::high_correlation_threshold>>("high_correlation_threshold", nullptr),
    frame::getter<&float_field<&AlertConfigValues::high_null_pct_threshold>>("high_null_pct_threshold", nullptr),
    frame::getter<&constant_threshold>("constant_threshold", nullptr),
    frame::getter<&float_field<&AlertConfigValues::high_cardinality_ratio>>("high_cardinality_ratio", nullptr),
    frame::getter<&float_field<&AlertConfigValues::skewness_threshold>>("skewness_threshold", nullptr),
    frame::getter<&float_field<&AlertConfigValues::zero_pct_threshold>>("zero_pct_threshold", nullptr),
    frame::getter<&float_field<&AlertConfigValues::imbalance_ratio_threshold>>("imbalance_ratio_threshold", nullptr),
    frame::getter<&float_field<&AlertConfigValues::duplicate_pct_threshold>>("duplicate_pct_threshold", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DataExplorer

constexpr frame::Param kExplorerParams[] = {{"alert_config", false}};
constexpr frame::Signature kExplorerSig{"DataExplorer.__new__()", kExplorerParams, 1};

PyObject* explorer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kExplorerSig, args, nargs, kwnames)) return nullptr;
  AlertConfigValues c;
  if (frame::given(a[0])) {
    frame::SharedBorrow borrow;
    auto* config = PyAlertConfig::extract(a[0], a.name(0), borrow);
    if (config == nullptr) return nullptr;
    c = config->value;
  }
  return PyDataExplorer::create_in(type, c);
}

PyObject* explorer_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyDataExplorer::of(self)->borrow)) return nullptr;
  const AlertConfigValues& c = PyDataExplorer::of(self)->value;
  return frame::str("DataExplorer(alert_config=AlertConfig(high_corr=" + repr_float(c.high_correlation_threshold) +
                    ", high_null=" + repr_float(c.high_null_pct_threshold) + ", ...))");
}

constexpr frame::Param kProfileParams[] = {{"x"}, {"feature_names", false}};
constexpr frame::Signature kProfileSig{"DataExplorer.profile()", kProfileParams, 2};

PyObject* explorer_profile(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataExplorer, 2> call;
  if (!call.begin(kProfileSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  std::optional<std::vector<std::string>> names;
  if (!extract_array2_f64(call[0], call.name(0), x) || !optional_names(call[1], call.name(1), names)) return nullptr;
  auto profile = run_profile(x, names);
  if (!profile) return ml_error_to_py(profile.error());
  profile->alerts = profiling::generate_alerts(*profile, thresholds_of(call.value()));
  return profile_to_pydict(*profile);
}

constexpr frame::Param kDriftParams[] = {
    {"baseline_x"}, {"current_x"}, {"baseline_names", false}, {"current_names", false}};
constexpr frame::Signature kDriftSig{"DataExplorer.detect_drift()", kDriftParams, 4};

PyObject* explorer_detect_drift(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataExplorer, 4> call;
  if (!call.begin(kDriftSig, self, args, nargs, kwnames)) return nullptr;
  Array2 baseline_x, current_x;
  std::optional<std::vector<std::string>> baseline_names, current_names;
  if (!extract_array2_f64(call[0], call.name(0), baseline_x) || !extract_array2_f64(call[1], call.name(1), current_x) ||
      !optional_names(call[2], call.name(2), baseline_names) || !optional_names(call[3], call.name(3), current_names)) {
    return nullptr;
  }
  auto baseline = run_profile(baseline_x, baseline_names);
  if (!baseline) return ml_error_to_py(baseline.error());
  auto current = run_profile(current_x, current_names);
  if (!current) return ml_error_to_py(current.error());
  const profiling::ProfileDriftThresholds shifts{.null_pct_shift = 0.05, .mean_shift = 0.2, .cardinality_shift = 0.3};
  return alert_list(profiling::detect_drift(*baseline, *current, shifts));
}

PyMethodDef kExplorerMethods[] = {
    frame::method<&explorer_profile>("profile", kProfileSig,
                                     "The profile dict of a 2-D float64 array, its alerts from this explorer's "
                                     "thresholds; `feature_names` optionally names the columns."),
    frame::method<&explorer_detect_drift>("detect_drift", kDriftSig,
                                          "The drift alerts between a baseline and a current array, as a list of "
                                          "alert dicts (empty when nothing drifted)."),
    frame::end_of_methods(),
};

PyType_Slot kExplorerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&explorer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&explorer_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// data_profile

constexpr frame::Signature kDataProfileSig{"data_profile()", kProfileParams, 2};

PyObject* data_profile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kDataProfileSig, args, nargs, kwnames)) return nullptr;
  Array2 x;
  std::optional<std::vector<std::string>> names;
  if (!extract_array2_f64(a[0], a.name(0), x) || !optional_names(a[1], a.name(1), names)) return nullptr;
  auto profile = run_profile(x, names);
  if (!profile) return ml_error_to_py(profile.error());
  return profile_to_pydict(*profile);
}

PyMethodDef kFunctions[] = {
    frame::function<&data_profile>("data_profile", kDataProfileSig,
                                   "Profiles a 2-D float64 array: a dict of the row and column counts, the list of "
                                   "column dicts, duplicate rows and their percentage, the memory bytes and the "
                                   "alerts (the profiler's default thresholds). `feature_names` optionally names "
                                   "the columns."),
};

}  // namespace

PyObject* alert_to_pydict(const profiling::ProfileAlert& alert) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !put(d.get(), "column", frame::str(alert.column)) ||
      !put(d.get(), "type", frame::str(profiling::alert_kind_text(alert.kind))) ||
      !put(d.get(), "severity", frame::str(profiling::alert_severity_text(alert.severity))) ||
      !put(d.get(), "message", frame::str(alert.message))) {
    return nullptr;
  }
  return d.release();
}

PyObject* profile_to_pydict(const profiling::DataProfile& p) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !put(d.get(), "n_rows", py_u64(p.n_rows)) || !put(d.get(), "n_columns", py_u64(p.n_columns)) ||
      !put(d.get(), "duplicate_rows", py_u64(p.duplicate_rows)) ||
      !put(d.get(), "duplicate_pct", PyFloat_FromDouble(p.duplicate_pct)) ||
      !put(d.get(), "memory_bytes", py_u64(p.memory_bytes))) {
    return nullptr;
  }
  if (!put(d.get(), "columns", list_of(p.columns, column_dict))) return nullptr;
  if (p.pearson_correlation && !put(d.get(), "correlations", matrix_to_numpy(p.pearson_correlation->view()).release())) {
    return nullptr;
  }
  if (!put(d.get(), "alerts", alert_list(p.alerts))) return nullptr;
  return d.release();
}

frame::ClassSpec AlertConfigClass::spec() {
  return {"quorvel.ml.AlertConfig",
          frame::class_doc("AlertConfig", kConfigSig,
                           "The thresholds a DataExplorer raises alerts with; read only.\n\nField names and "
                           "defaults follow a cross-language configuration shape, so a configuration written as "
                           "YAML or JSON for another implementation round-trips unchanged."),
          nullptr, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec DataExplorerClass::spec() {
  return {"quorvel.ml.DataExplorer",
          frame::class_doc("DataExplorer", kExplorerSig,
                           "A stateless profiling and exploration engine: profiles arrays with the alert "
                           "thresholds of its AlertConfig and detects drift between two arrays."),
          kExplorerMethods, nullptr, kExplorerSlots};
}

PyMethodDef* data_exploration_function(std::string_view name) {
  for (PyMethodDef& def : kFunctions) {
    if (name == def.ml_name) return &def;
  }
  return nullptr;
}

}  // namespace quorvel::python::ml
