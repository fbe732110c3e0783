// HealthStatus, ComponentHealth, HealthReport, HealthMonitorConfig and
// HealthMonitor.
#include "vorda/health_classes.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using vorda::ComponentHealth;
using vorda::HealthMonitor;
using vorda::HealthMonitorConfig;
using vorda::HealthStatus;

const char* words(bool b) { return b ? "true" : "false"; }

const char* kind_name(const HealthStatus& s) {
  if (s.is_healthy()) return "healthy";
  return s.is_degraded() ? "degraded" : "unhealthy";
}

std::string quoted(std::string_view text) {
  std::string s;
  frame::append_debug_quoted(s, text);
  return s;
}

// Whole seconds plus the nanoseconds beyond them, as seconds.
double seconds_of(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

HealthReportRecord record_of(const vorda::HealthReport& report) {
  HealthReportRecord r;
  r.overall = report.overall;
  r.components.reserve(report.components.size());
  for (const auto& [name, component] : report.components) r.components.push_back(component);
  r.uptime_secs = seconds_of(report.uptime);
  return r;
}

// HealthStatus ------------------------------------------------------------------

constexpr frame::Signature kHealthySig{"HealthStatus.healthy()", {}, 0};
constexpr frame::Param kReasonParams[] = {{"reason"}};
constexpr frame::Signature kDegradedSig{"HealthStatus.degraded()", kReasonParams, 1};
constexpr frame::Signature kUnhealthySig{"HealthStatus.unhealthy()", kReasonParams, 1};

PyObject* status_healthy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kHealthySig, args, nargs, kwnames)) return nullptr;
  return PyHealthStatus::create(HealthStatus::healthy());
}

template <const frame::Signature& Sig, HealthStatus (*Make)(std::string)>
PyObject* status_with_reason(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  std::string reason;
  if (!frame::arg_text(a[0], a.name(0), reason)) return nullptr;
  return PyHealthStatus::create(Make(std::move(reason)));
}

template <bool (HealthStatus::*Is)() const noexcept>
PyObject* status_is(PyObject* self) {
  return frame::read_shared<PyHealthStatus>(self, [](const HealthStatus& s) { return frame::boolean((s.*Is)()); });
}

PyObject* status_status(PyObject* self) {
  return frame::read_shared<PyHealthStatus>(self, [](const HealthStatus& s) { return frame::str(kind_name(s)); });
}

PyObject* status_reason(PyObject* self) {
  return frame::read_shared<PyHealthStatus>(
      self, [](const HealthStatus& s) { return s.is_healthy() ? frame::none() : frame::str(s.reason()); });
}

PyObject* status_repr(PyObject* self) {
  return frame::read_shared<PyHealthStatus>(self, [](const HealthStatus& s) {
    if (s.is_healthy()) return frame::str("HealthStatus.healthy");
    return frame::str(std::string("HealthStatus.") + kind_name(s) + "(" + quoted(s.reason()) + ")");
  });
}

PyObject* status_str(PyObject* self) {
  return frame::read_shared<PyHealthStatus>(self, [](const HealthStatus& s) {
    if (s.is_healthy()) return frame::str("healthy");
    return frame::str(std::string(kind_name(s)) + ": " + s.reason());
  });
}

PyMethodDef kStatusMethods[] = {
    frame::static_method<&status_healthy>("healthy", kHealthySig, "Creates a healthy status."),
    frame::static_method<&status_with_reason<kDegradedSig, &HealthStatus::degraded>>(
        "degraded", kDegradedSig, "Creates a degraded status with a reason."),
    frame::static_method<&status_with_reason<kUnhealthySig, &HealthStatus::unhealthy>>(
        "unhealthy", kUnhealthySig, "Creates an unhealthy status with a reason."),
    frame::end_of_methods(),
};

PyGetSetDef kStatusGetSets[] = {
    frame::getter<&status_is<&HealthStatus::is_healthy>>("is_healthy", "Whether the status is healthy."),
    frame::getter<&status_is<&HealthStatus::is_degraded>>("is_degraded", "Whether the status is degraded."),
    frame::getter<&status_is<&HealthStatus::is_unhealthy>>("is_unhealthy", "Whether the status is unhealthy."),
    frame::getter<&status_status>("status", "\"healthy\", \"degraded\" or \"unhealthy\"."),
    frame::getter<&status_reason>("reason", "Why the component is not healthy; None when healthy."),
    frame::end_of_getsets(),
};

PyType_Slot kStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&status_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&status_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyHealthStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

constexpr const char* kStatusDoc =
    "Tri-state health status model.\n\n"
    "States:\n"
    "    healthy: The component works as expected.\n"
    "    degraded: The component works with reduced capacity (with a reason).\n"
    "    unhealthy: The component does not work (with a reason).\n\n"
    "Example:\n"
    "    HealthStatus.healthy()\n"
    "    HealthStatus.degraded(\"high latency\")\n"
    "    HealthStatus.unhealthy(\"connection refused\")";

// ComponentHealth -----------------------------------------------------------------

double duration_ms(const ComponentHealth& c) { return seconds_of(c.check_duration) * 1000.0; }

PyObject* component_name(PyObject* self) {
  return frame::read_shared<PyComponentHealth>(self, [](const ComponentHealth& c) { return frame::str(c.name); });
}
PyObject* component_status(PyObject* self) {
  return frame::read_shared<PyComponentHealth>(self,
                                               [](const ComponentHealth& c) { return PyHealthStatus::create(c.status); });
}
PyObject* component_duration(PyObject* self) {
  return frame::read_shared<PyComponentHealth>(
      self, [](const ComponentHealth& c) { return PyFloat_FromDouble(duration_ms(c)); });
}
PyObject* component_details(PyObject* self) {
  return frame::read_shared<PyComponentHealth>(self,
                                               [](const ComponentHealth& c) { return frame::optional_str(c.details); });
}

PyObject* component_repr(PyObject* self) {
  return frame::read_shared<PyComponentHealth>(self, [](const ComponentHealth& c) {
    return frame::str("ComponentHealth(name=" + quoted(c.name) + ", status=" + quoted(kind_name(c.status)) +
                      ", duration_ms=" + common::fixed_float(duration_ms(c), 2) + ")");
  });
}

PyGetSetDef kComponentGetSets[] = {
    frame::getter<&component_name>("name", "The component name."),
    frame::getter<&component_status>("status", "The component's HealthStatus."),
    frame::getter<&component_duration>("check_duration_ms", "How long the check took, in milliseconds."),
    frame::getter<&component_details>("details", "Human-readable details, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kComponentSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&component_repr>)},
    {0, nullptr},
};

// HealthReport ----------------------------------------------------------------------

PyObject* report_overall(PyObject* self) {
  return frame::read_shared<PyHealthReport>(self,
                                            [](const HealthReportRecord& r) { return PyHealthStatus::create(r.overall); });
}
PyObject* report_uptime(PyObject* self) {
  return frame::read_shared<PyHealthReport>(self,
                                            [](const HealthReportRecord& r) { return PyFloat_FromDouble(r.uptime_secs); });
}

constexpr frame::Signature kComponentsSig{"HealthReport.components()", {}, 0};
constexpr frame::Signature kComponentCountSig{"HealthReport.component_count()", {}, 0};

PyObject* report_components(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHealthReport> call;
  if (!call.begin(kComponentsSig, self, args, nargs, kwnames)) return nullptr;
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const ComponentHealth& c : call.value().components) {
    frame::Ref key = frame::Ref::steal(frame::str(c.name));
    frame::Ref value = frame::Ref::steal(PyComponentHealth::create(c));
    if (!key || !value || PyDict_SetItem(d.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return d.release();
}

PyObject* report_component_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHealthReport> call;
  if (!call.begin(kComponentCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().components.size());
}

PyObject* report_repr(PyObject* self) {
  return frame::read_shared<PyHealthReport>(self, [](const HealthReportRecord& r) {
    return frame::str("HealthReport(overall=" + quoted(kind_name(r.overall)) +
                      ", components=" + std::to_string(r.components.size()) +
                      ", uptime=" + common::fixed_float(r.uptime_secs, 1) + "s)");
  });
}

PyMethodDef kReportMethods[] = {
    frame::method<&report_components>("components", kComponentsSig,
                                      "Returns a dict from component name to ComponentHealth."),
    frame::method<&report_component_count>("component_count", kComponentCountSig,
                                           "Returns the number of components in the report."),
    frame::end_of_methods(),
};

PyGetSetDef kReportGetSets[] = {
    frame::getter<&report_overall>("overall", "The aggregated HealthStatus of all components."),
    frame::getter<&report_uptime>("uptime_secs", "Seconds from the monitor's creation to the end of the run."),
    frame::end_of_getsets(),
};

PyType_Slot kReportSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&report_repr>)},
    {0, nullptr},
};

// HealthMonitorConfig ---------------------------------------------------------------

constexpr frame::Param kMonitorConfigParams[] = {{"check_interval_secs", false, "30"},
                                                 {"history_size", false, "100"},
                                                 {"alert_on_degraded", false, "True"},
                                                 {"alert_on_unhealthy", false, "True"}};
constexpr frame::Signature kMonitorConfigSig{"HealthMonitorConfig.__new__()", kMonitorConfigParams, 4};

PyObject* monitor_config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kMonitorConfigSig, args, nargs, kwnames)) return nullptr;
  HealthMonitorConfig c;
  std::uint64_t interval = 30;
  if ((a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), interval)) ||
      (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), c.history_size)) ||
      (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), c.alert_on_degraded)) ||
      (a[3] != nullptr && !frame::arg_flag(a[3], a.name(3), c.alert_on_unhealthy))) {
    return nullptr;
  }
  // A pause the clock cannot hold (beyond about 292 years of nanoseconds)
  // is the longest one it can.
  constexpr std::uint64_t kLongest =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
  c.check_interval_secs = std::chrono::seconds(static_cast<std::int64_t>(std::min(interval, kLongest)));
  return PyHealthMonitorConfig::create_in(type, c);
}

PyObject* monitor_config_interval(PyObject* self) {
  return frame::read_shared<PyHealthMonitorConfig>(self, [](const HealthMonitorConfig& c) {
    return PyLong_FromLongLong(c.check_interval_secs.count());
  });
}
PyObject* monitor_config_history(PyObject* self) {
  return frame::read_shared<PyHealthMonitorConfig>(
      self, [](const HealthMonitorConfig& c) { return PyLong_FromUnsignedLongLong(c.history_size); });
}
template <auto Field>
PyObject* monitor_config_flag(PyObject* self) {
  return frame::read_shared<PyHealthMonitorConfig>(self,
                                                   [](const HealthMonitorConfig& c) { return frame::boolean(c.*Field); });
}

std::string monitor_config_text(const HealthMonitorConfig& c) {
  return "HealthMonitorConfig(interval=" + std::to_string(c.check_interval_secs.count()) +
         "s, history=" + std::to_string(c.history_size) + ", alert_degraded=" + words(c.alert_on_degraded) +
         ", alert_unhealthy=" + words(c.alert_on_unhealthy) + ")";
}

PyObject* monitor_config_repr(PyObject* self) {
  return frame::read_shared<PyHealthMonitorConfig>(
      self, [](const HealthMonitorConfig& c) { return frame::str(monitor_config_text(c)); });
}

PyGetSetDef kMonitorConfigGetSets[] = {
    frame::getter<&monitor_config_interval>("check_interval_secs", "Seconds between two background runs."),
    frame::getter<&monitor_config_history>("history_size", "The most reports the history keeps."),
    frame::getter<&monitor_config_flag<&HealthMonitorConfig::alert_on_degraded>>(
        "alert_on_degraded", "Whether to alert on degraded status."),
    frame::getter<&monitor_config_flag<&HealthMonitorConfig::alert_on_unhealthy>>(
        "alert_on_unhealthy", "Whether to alert on unhealthy status."),
    frame::end_of_getsets(),
};

PyType_Slot kMonitorConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&monitor_config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&monitor_config_repr>)},
    {0, nullptr},
};

// HealthMonitor -------------------------------------------------------------------------

constexpr frame::Param kMonitorParams[] = {{"config", false}};
constexpr frame::Signature kMonitorSig{"HealthMonitor.__new__()", kMonitorParams, 1};

PyObject* monitor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kMonitorSig, args, nargs, kwnames)) return nullptr;
  HealthMonitorConfig config;
  if (frame::given(a[0])) {
    frame::SharedBorrow b;
    auto* c = PyHealthMonitorConfig::extract(a[0], a.name(0), b);
    if (c == nullptr) return nullptr;
    config = c->value;
  }
  return PyHealthMonitor::create_in(type, std::make_unique<HealthMonitor>(config));
}

constexpr frame::Signature kCheckNowSig{"HealthMonitor.check_now()", {}, 0};
constexpr frame::Signature kLatestSig{"HealthMonitor.latest()", {}, 0};
constexpr frame::Signature kHistorySig{"HealthMonitor.history()", {}, 0};
constexpr frame::Signature kStartSig{"HealthMonitor.start()", {}, 0};
constexpr frame::Signature kStopSig{"HealthMonitor.stop()", {}, 0};

PyObject* monitor_check_now(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHealthMonitor> call;
  if (!call.begin(kCheckNowSig, self, args, nargs, kwnames)) return nullptr;
  return PyHealthReport::create(record_of(call.value()->check_now()));
}

PyObject* monitor_latest(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHealthMonitor> call;
  if (!call.begin(kLatestSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<vorda::HealthReport> latest = call.value()->latest();
  return latest ? PyHealthReport::create(record_of(*latest)) : frame::none();
}

PyObject* monitor_history(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHealthMonitor> call;
  if (!call.begin(kHistorySig, self, args, nargs, kwnames)) return nullptr;
  const std::vector<vorda::HealthReport> history = call.value()->history();
  return frame::list_of(history, [](const vorda::HealthReport& r) { return PyHealthReport::create(record_of(r)); });
}

PyObject* monitor_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHealthMonitor> call;
  if (!call.begin(kStartSig, self, args, nargs, kwnames)) return nullptr;
  // The loop is background work of the platform area: it runs on that
  // area's runtime, so a start from any thread works and outlives no one.
  AsyncRuntime* runtime = bridge::background_runtime(ProcessRuntime::Platform);
  if (runtime == nullptr) return nullptr;
  call.value()->start_on(runtime->io());
  return frame::none();
}

PyObject* monitor_stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHealthMonitor> call;
  if (!call.begin(kStopSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->stop();
  return frame::none();
}

PyObject* monitor_is_running(PyObject* self) {
  return frame::read_shared<PyHealthMonitor>(
      self, [](const std::unique_ptr<HealthMonitor>& m) { return frame::boolean(m->is_running()); });
}

PyObject* monitor_config(PyObject* self) {
  return frame::read_shared<PyHealthMonitor>(
      self, [](const std::unique_ptr<HealthMonitor>& m) { return PyHealthMonitorConfig::create(m->config()); });
}

PyObject* monitor_repr(PyObject* self) {
  return frame::read_shared<PyHealthMonitor>(self, [](const std::unique_ptr<HealthMonitor>& m) {
    return frame::str(std::string("HealthMonitor(running=") + words(m->is_running()) +
                      ", history=" + std::to_string(m->history_len()) + ")");
  });
}

PyMethodDef kMonitorMethods[] = {
    frame::method<&monitor_check_now>("check_now", kCheckNowSig,
                                      "Runs all registered health checks immediately and returns a report.\n\n"
                                      "The report is also stored in the history."),
    frame::method<&monitor_latest>("latest", kLatestSig,
                                   "Returns the most recent health report, or None if no check has run yet."),
    frame::method<&monitor_history>("history", kHistorySig, "Returns the health report history as a list."),
    frame::method<&monitor_start>("start", kStartSig, "Starts the background monitoring task."),
    frame::method<&monitor_stop>("stop", kStopSig,
                                 "Stops the background monitoring task.\n\nIf not running, this is a no-op."),
    frame::end_of_methods(),
};

PyGetSetDef kMonitorGetSets[] = {
    frame::getter<&monitor_is_running>("is_running", "Whether the background task is running."),
    frame::getter<&monitor_config>("config", "A copy of the monitor's HealthMonitorConfig."),
    frame::end_of_getsets(),
};

PyType_Slot kMonitorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&monitor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&monitor_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec HealthStatusClass::spec() {
  return {"builtins.HealthStatus", kStatusDoc, kStatusMethods, kStatusGetSets, kStatusSlots};
}

frame::ClassSpec ComponentHealthClass::spec() {
  return {"builtins.ComponentHealth", "Health status of a single component (e.g., database, cache, external API).",
          nullptr, kComponentGetSets, kComponentSlots};
}

frame::ClassSpec HealthReportClass::spec() {
  return {"builtins.HealthReport",
          "Aggregated health report across all monitored components.\n\nProduced by ``HealthMonitor.check_now()``.",
          kReportMethods, kReportGetSets, kReportSlots};
}

frame::ClassSpec HealthMonitorConfigClass::spec() {
  return {"builtins.HealthMonitorConfig",
          frame::class_doc("HealthMonitorConfig", kMonitorConfigSig,
                           "Configuration for the health monitor.\n\n"
                           "Args:\n"
                           "    check_interval_secs: Seconds between background runs (default 30).\n"
                           "    history_size: The most reports kept in the history (default 100).\n"
                           "    alert_on_degraded: Alert on degraded status (default True).\n"
                           "    alert_on_unhealthy: Alert on unhealthy status (default True)."),
          nullptr, kMonitorConfigGetSets, kMonitorConfigSlots};
}

frame::ClassSpec HealthMonitorClass::spec() {
  return {"builtins.HealthMonitor",
          frame::class_doc("HealthMonitor", kMonitorSig,
                           "Continuous health monitoring for the Vorda platform.\n\n"
                           "Keeps a list of registered health checks, runs them on demand or periodically on a "
                           "background task, and stores the results in a bounded history."),
          kMonitorMethods, kMonitorGetSets, kMonitorSlots};
}

}  // namespace quorvel::python::platform
