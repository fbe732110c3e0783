// ExporterType, TracingConfig and TelemetryMetrics: value classes for
// Python programs that run their own tracing and counting.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "telemetry/telemetry_classes.hpp"

namespace quorvel::python {

enum class ExporterKind : std::uint8_t { Otlp, Jaeger, Stdout };

struct TracingSettings {
  std::string service_name;
  std::string endpoint;
  ExporterKind exporter = ExporterKind::Otlp;
  bool enable_metrics = false;
  double sampling_ratio = 1.0;  // only the setter checks its range
};

struct TelemetryCounters {
  std::atomic<std::uint64_t> workflows_started{0};
  std::atomic<std::uint64_t> workflows_completed{0};
  std::atomic<std::uint64_t> workflows_failed{0};
  std::atomic<std::uint64_t> nodes_executed{0};
};

struct ExporterTypeClass {
  using Value = ExporterKind;
  static constexpr const char* kName = "ExporterType";
  static frame::ClassSpec spec();
};
struct TracingConfigClass {
  using Value = TracingSettings;
  static constexpr const char* kName = "TracingConfig";
  static frame::ClassSpec spec();
};
struct TelemetryMetricsClass {
  using Value = std::unique_ptr<TelemetryCounters>;  // atomics cannot be moved into the object
  static constexpr const char* kName = "TelemetryMetrics";
  static frame::ClassSpec spec();
};
using PyExporterType = frame::Class<ExporterTypeClass>;
using PyTracingConfig = frame::Class<TracingConfigClass>;
using PyTelemetryMetrics = frame::Class<TelemetryMetricsClass>;

namespace {

using frame::read_shared;
using frame::Ref;
using frame::write_exclusive;

// A macro so that the docstrings, being literals, can spell it too.
#define QV_DEFAULT_ENDPOINT "http://localhost:4317"
constexpr std::string_view kDefaultServiceName = "quorvel";
constexpr std::string_view kDefaultEndpoint = QV_DEFAULT_ENDPOINT;

std::string_view exporter_text(ExporterKind k) {
  switch (k) {
    case ExporterKind::Otlp: return "otlp";
    case ExporterKind::Jaeger: return "jaeger";
    case ExporterKind::Stdout: return "stdout";
  }
  return "otlp";
}

// Exact names only: "OTLP" is refused rather than guessed at.
std::optional<ExporterKind> parse_exporter(std::string_view text) {
  if (text == "otlp") return ExporterKind::Otlp;
  if (text == "jaeger") return ExporterKind::Jaeger;
  if (text == "stdout") return ExporterKind::Stdout;
  return std::nullopt;
}

bool sampling_ratio_valid(double r) { return r >= 0.0 && r <= 1.0; }  // false for NaN

TracingSettings default_settings() {
  return {std::string(kDefaultServiceName), std::string(kDefaultEndpoint), ExporterKind::Otlp, false, 1.0};
}

// ---------------------------------------------------------------------------
// ExporterType

constexpr frame::Param kExporterParams[] = {{"name"}};
constexpr frame::Signature kExporterSig{"ExporterType.__new__()", kExporterParams, 1};

PyObject* exporter_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kExporterSig, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  const std::optional<ExporterKind> kind = parse_exporter(name);
  if (!kind) {
    frame::raise(PyExc_ValueError, "exporter type must be 'otlp', 'jaeger', or 'stdout', got " + common::quoted(name));
    return nullptr;
  }
  return PyExporterType::create_in(type, *kind);
}

PyObject* exporter_name(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExporterType::of(self)->borrow)) return nullptr;
  return frame::str(exporter_text(PyExporterType::of(self)->value));
}

PyObject* exporter_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExporterType::of(self)->borrow)) return nullptr;
  return frame::str("ExporterType(" + std::string(exporter_text(PyExporterType::of(self)->value)) + ")");
}

PyGetSetDef kExporterGetSets[] = {
    frame::getter<&exporter_name>("name", "Returns the string name of this exporter type."),
    frame::end_of_getsets(),
};

PyType_Slot kExporterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&exporter_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&exporter_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&exporter_name>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyExporterType>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TracingConfig

constexpr frame::Param kConfigParams[] = {{"service_name", false, "\"quorvel\""},
                                          {"endpoint", false, "\"" QV_DEFAULT_ENDPOINT "\""},
                                          {"exporter_type", false, "\"otlp\""},
                                          {"enable_metrics", false, "False"},
                                          {"sampling_ratio", false, "1.0"}};
constexpr frame::Signature kConfigSig{"TracingConfig.__new__()", kConfigParams, 5};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  TracingSettings s = default_settings();
  std::string_view text;
  if (a[0] != nullptr) {
    if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
    s.service_name = std::string(text);
  }
  if (a[1] != nullptr) {
    if (!frame::arg_str(a[1], a.name(1), text)) return nullptr;
    s.endpoint = std::string(text);
  }
  std::string_view exporter = "otlp";
  if (a[2] != nullptr && !frame::arg_str(a[2], a.name(2), exporter)) return nullptr;
  if (a[3] != nullptr && !frame::arg_bool(a[3], a.name(3), s.enable_metrics)) return nullptr;
  if (a[4] != nullptr && !frame::arg_f64(a[4], a.name(4), s.sampling_ratio)) return nullptr;
  const std::optional<ExporterKind> kind = parse_exporter(exporter);
  if (!kind) {
    frame::raise(PyExc_ValueError,
                 "exporter_type must be 'otlp', 'jaeger', or 'stdout', got " + common::quoted(exporter));
    return nullptr;
  }
  s.exporter = *kind;
  return PyTracingConfig::create_in(type, std::move(s));
}

constexpr frame::Param kWithNameParams[] = {{"name"}};
constexpr frame::Signature kWithNameSig{"TracingConfig.with_service_name()", kWithNameParams, 1};

PyObject* config_with_service_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kWithNameSig, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  TracingSettings s = default_settings();
  s.service_name = std::string(name);
  return PyTracingConfig::create(std::move(s));
}

// Reads borrow shared, assignments exclusively; the value's conversion error
// names `v`.
PyObject* config_service_name(PyObject* self) {
  return read_shared<PyTracingConfig>(self, [](const TracingSettings& s) { return frame::str(s.service_name); });
}
int config_set_service_name(PyObject* self, PyObject* value) {
  return write_exclusive<PyTracingConfig>(self, [&](TracingSettings& s) {
    std::string_view text;
    if (!frame::arg_str(value, "v", text)) return false;
    s.service_name = std::string(text);
    return true;
  });
}

PyObject* config_endpoint(PyObject* self) {
  return read_shared<PyTracingConfig>(self, [](const TracingSettings& s) { return frame::str(s.endpoint); });
}
int config_set_endpoint(PyObject* self, PyObject* value) {
  return write_exclusive<PyTracingConfig>(self, [&](TracingSettings& s) {
    std::string_view text;
    if (!frame::arg_str(value, "v", text)) return false;
    s.endpoint = std::string(text);
    return true;
  });
}

PyObject* config_exporter_type(PyObject* self) {
  return read_shared<PyTracingConfig>(self,
                                      [](const TracingSettings& s) { return PyExporterType::create(s.exporter); });
}

PyObject* config_enable_metrics(PyObject* self) {
  return read_shared<PyTracingConfig>(self, [](const TracingSettings& s) { return frame::boolean(s.enable_metrics); });
}
int config_set_enable_metrics(PyObject* self, PyObject* value) {
  return write_exclusive<PyTracingConfig>(
      self, [&](TracingSettings& s) { return frame::arg_bool(value, "v", s.enable_metrics); });
}

PyObject* config_sampling_ratio(PyObject* self) {
  return read_shared<PyTracingConfig>(self,
                                      [](const TracingSettings& s) { return PyFloat_FromDouble(s.sampling_ratio); });
}
int config_set_sampling_ratio(PyObject* self, PyObject* value) {
  return write_exclusive<PyTracingConfig>(self, [&](TracingSettings& s) {
    double ratio = 0.0;
    if (!frame::arg_f64(value, "v", ratio)) return false;
    if (!sampling_ratio_valid(ratio)) {
      frame::raise(PyExc_ValueError,
                   "invalid sampling ratio " + common::shortest_float(ratio) + ": must be between 0.0 and 1.0");
      return false;
    }
    s.sampling_ratio = ratio;
    return true;
  });
}

constexpr frame::Signature kIsValidSig{"TracingConfig.is_valid_sampling_ratio()", {}, 0};

PyObject* config_is_valid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTracingConfig> call;
  if (!call.begin(kIsValidSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(sampling_ratio_valid(call.value().sampling_ratio));
}

PyObject* config_repr(PyObject* self) {
  return read_shared<PyTracingConfig>(self, [](const TracingSettings& s) {
    return frame::str("TracingConfig(service_name=" + s.service_name + ", endpoint=" + s.endpoint +
                      ", exporter=" + std::string(exporter_text(s.exporter)) +
                      ", sampling=" + common::shortest_float(s.sampling_ratio) + ")");
  });
}

PyMethodDef kConfigMethods[] = {
    frame::static_method<&config_with_service_name>(
        "with_service_name", kWithNameSig,
        "Creates a TracingConfig with just a service name and defaults for everything else."),
    frame::method<&config_is_valid>("is_valid_sampling_ratio", kIsValidSig,
                                    "Returns True if the sampling ratio is within the valid range [0.0, 1.0]."),
    frame::end_of_methods(),
};

PyGetSetDef kConfigGetSets[] = {
    frame::property<&config_service_name, &config_set_service_name>("service_name",
                                                                    "Service name reported to the OTel collector."),
    frame::property<&config_endpoint, &config_set_endpoint>("endpoint", "OTel collector endpoint."),
    frame::getter<&config_exporter_type>("exporter_type",
                                         "The exporter type as a string (\"otlp\", \"jaeger\", or \"stdout\")."),
    frame::property<&config_enable_metrics, &config_set_enable_metrics>("enable_metrics",
                                                                        "Whether metrics export is enabled."),
    frame::property<&config_sampling_ratio, &config_set_sampling_ratio>(
        "sampling_ratio", "Sampling ratio (0.0 to 1.0). 1.0 means sample every trace."),
    frame::end_of_getsets(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TelemetryMetrics
//
// Lock-free counters: no borrow is taken, since no method needs the object
// to itself. reset() and the text form touch the counters one at a time.

TelemetryCounters& counters_of(PyObject* self) { return *PyTelemetryMetrics::of(self)->value; }

constexpr frame::Signature kMetricsNewSig{"TelemetryMetrics.__new__()", {}, 0};

PyObject* metrics_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kMetricsNewSig, args, nargs, kwnames)) return nullptr;
  return PyTelemetryMetrics::create_in(type, std::make_unique<TelemetryCounters>());
}

template <std::atomic<std::uint64_t> TelemetryCounters::*Counter, const frame::Signature& Sig>
PyObject* metrics_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  (counters_of(self).*Counter).fetch_add(1, std::memory_order_relaxed);  // wraps at 2^64
  return frame::none();
}

template <std::atomic<std::uint64_t> TelemetryCounters::*Counter, const frame::Signature& Sig>
PyObject* metrics_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong((counters_of(self).*Counter).load(std::memory_order_relaxed));
}

constexpr frame::Signature kRecordStartedSig{"TelemetryMetrics.record_workflow_started()", {}, 0};
constexpr frame::Signature kRecordCompletedSig{"TelemetryMetrics.record_workflow_completed()", {}, 0};
constexpr frame::Signature kRecordFailedSig{"TelemetryMetrics.record_workflow_failed()", {}, 0};
constexpr frame::Signature kRecordNodeSig{"TelemetryMetrics.record_node_executed()", {}, 0};
constexpr frame::Signature kGetStartedSig{"TelemetryMetrics.get_workflows_started()", {}, 0};
constexpr frame::Signature kGetCompletedSig{"TelemetryMetrics.get_workflows_completed()", {}, 0};
constexpr frame::Signature kGetFailedSig{"TelemetryMetrics.get_workflows_failed()", {}, 0};
constexpr frame::Signature kGetNodesSig{"TelemetryMetrics.get_nodes_executed()", {}, 0};

constexpr frame::Signature kResetSig{"TelemetryMetrics.reset()", {}, 0};

PyObject* metrics_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kResetSig, args, nargs, kwnames)) return nullptr;
  TelemetryCounters& c = counters_of(self);
  c.workflows_started.store(0, std::memory_order_relaxed);
  c.workflows_completed.store(0, std::memory_order_relaxed);
  c.workflows_failed.store(0, std::memory_order_relaxed);
  c.nodes_executed.store(0, std::memory_order_relaxed);
  return frame::none();
}

PyObject* metrics_repr(PyObject* self) {
  const TelemetryCounters& c = counters_of(self);
  return frame::str("TelemetryMetrics(started=" + std::to_string(c.workflows_started.load(std::memory_order_relaxed)) +
                    ", completed=" + std::to_string(c.workflows_completed.load(std::memory_order_relaxed)) +
                    ", failed=" + std::to_string(c.workflows_failed.load(std::memory_order_relaxed)) +
                    ", nodes=" + std::to_string(c.nodes_executed.load(std::memory_order_relaxed)) + ")");
}

using C = TelemetryCounters;

PyMethodDef kMetricsMethods[] = {
    frame::method<&metrics_record<&C::workflows_started, kRecordStartedSig>>(
        "record_workflow_started", kRecordStartedSig, "Records that a workflow execution has started."),
    frame::method<&metrics_record<&C::workflows_completed, kRecordCompletedSig>>(
        "record_workflow_completed", kRecordCompletedSig, "Records that a workflow execution completed successfully."),
    frame::method<&metrics_record<&C::workflows_failed, kRecordFailedSig>>("record_workflow_failed", kRecordFailedSig,
                                                                           "Records that a workflow execution failed."),
    frame::method<&metrics_record<&C::nodes_executed, kRecordNodeSig>>("record_node_executed", kRecordNodeSig,
                                                                       "Records that a single node was executed."),
    frame::method<&metrics_get<&C::workflows_started, kGetStartedSig>>(
        "get_workflows_started", kGetStartedSig, "Returns the current count of started workflows."),
    frame::method<&metrics_get<&C::workflows_completed, kGetCompletedSig>>(
        "get_workflows_completed", kGetCompletedSig, "Returns the current count of completed workflows."),
    frame::method<&metrics_get<&C::workflows_failed, kGetFailedSig>>("get_workflows_failed", kGetFailedSig,
                                                                     "Returns the current count of failed workflows."),
    frame::method<&metrics_get<&C::nodes_executed, kGetNodesSig>>("get_nodes_executed", kGetNodesSig,
                                                                  "Returns the current count of executed nodes."),
    frame::method<&metrics_reset>("reset", kResetSig, "Resets all counters to zero."),
    frame::end_of_methods(),
};

PyType_Slot kMetricsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&metrics_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&metrics_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ExporterTypeClass::spec() {
  return {"builtins.ExporterType",
          frame::class_doc("ExporterType", kExporterSig,
                           "The exporter protocol used to send traces to the collector.\n\nVariants: \"otlp\" "
                           "(default, OTLP gRPC), \"jaeger\", \"stdout\".\n\nExample:\n\n```python\ne = "
                           "ExporterType(\"otlp\")\ne = ExporterType(\"jaeger\")\ne = ExporterType(\"stdout\")\n```"),
          nullptr, kExporterGetSets, kExporterSlots};
}

frame::ClassSpec TracingConfigClass::spec() {
  return {"builtins.TracingConfig",
          frame::class_doc(
              "TracingConfig", kConfigSig,
              "Configuration for "
              "OpenTelemetry tracing integration.\n\nArgs:\n    service_name: Service name reported to the OTel "
              "collector (default: \"quorvel\").\n    endpoint: Collector endpoint (default: \"" QV_DEFAULT_ENDPOINT
              "\").\n    exporter_type: ExporterType or string (default: \"otlp\").\n    enable_metrics: Whether to "
              "export metrics alongside traces (default: False).\n    sampling_ratio: Sampling ratio from 0.0 to 1.0 "
              "(default: 1.0).\n\nExample:\n\n```python\nconfig = TracingConfig()\nconfig = "
              "TracingConfig(service_name=\"my-service\", sampling_ratio=0.5)\nconfig = "
              "TracingConfig(exporter_type=\"jaeger\", enable_metrics=True)\n```"),
          kConfigMethods, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec TelemetryMetricsClass::spec() {
  return {"builtins.TelemetryMetrics",
          frame::class_doc(
              "TelemetryMetrics", kMetricsNewSig,
              "Atomic counters that bridge Quorvel runtime events to metrics.\n\nAll operations are lock-free. "
              "Thread-safe (any thread may record or read at any time).\n\nExample:\n\n```python\nmetrics = "
              "TelemetryMetrics()\nmetrics.record_workflow_started()\nmetrics.record_workflow_completed()\nmetrics."
              "record_node_executed()\nprint(metrics.get_workflows_started())   # "
              "1\nprint(metrics.get_nodes_executed())       # 1\nmetrics.reset()\n```"),
          kMetricsMethods, nullptr, kMetricsSlots};
}

#undef QV_DEFAULT_ENDPOINT

bool add_telemetry_classes(PyObject* module) {
  return frame::add_class<ExporterTypeClass>(module) && frame::add_class<TracingConfigClass>(module) &&
         frame::add_class<TelemetryMetricsClass>(module);
}

}  // namespace quorvel::python
