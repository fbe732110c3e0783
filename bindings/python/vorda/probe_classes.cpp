// K8sProbeState, K8sProbeConfig, MonitoringConfig and MetricsStore.
#include "vorda/probe_classes.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;
using vorda::K8sProbeConfig;
using vorda::K8sProbeState;
using vorda::MonitoringConfig;

const char* words(bool b) { return b ? "true" : "false"; }

// K8sProbeState -------------------------------------------------------------------

constexpr frame::Signature kStateNew{"K8sProbeState.__new__()", {}, 0};

PyObject* state_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kStateNew, args, nargs, kwnames)) return nullptr;
  return PyK8sProbeState::create_in(type, K8sProbeState());
}

constexpr frame::Signature kStartingSig{"K8sProbeState.starting()", {}, 0};

PyObject* state_starting(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kStartingSig, args, nargs, kwnames)) return nullptr;
  return PyK8sProbeState::create(K8sProbeState::starting());
}

template <const frame::Signature& Sig, bool (K8sProbeState::*Read)() const noexcept>
PyObject* state_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyK8sProbeState> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean((call.value().*Read)());
}

template <const frame::Signature& Sig, void (K8sProbeState::*Write)(bool) const noexcept>
PyObject* state_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyK8sProbeState, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  bool flag = false;
  if (!frame::arg_flag(call[0], call.name(0), flag)) return nullptr;
  (call.value().*Write)(flag);
  return frame::none();
}

constexpr frame::Signature kIsAliveSig{"K8sProbeState.is_alive()", {}, 0};
constexpr frame::Signature kIsReadySig{"K8sProbeState.is_ready()", {}, 0};
constexpr frame::Signature kIsStartedSig{"K8sProbeState.is_started()", {}, 0};
constexpr frame::Param kAliveParams[] = {{"alive"}};
constexpr frame::Param kReadyParams[] = {{"ready"}};
constexpr frame::Param kStartedParams[] = {{"started"}};
constexpr frame::Signature kSetAliveSig{"K8sProbeState.set_alive()", kAliveParams, 1};
constexpr frame::Signature kSetReadySig{"K8sProbeState.set_ready()", kReadyParams, 1};
constexpr frame::Signature kSetStartedSig{"K8sProbeState.set_started()", kStartedParams, 1};

PyObject* state_repr(PyObject* self) {
  return frame::read_shared<PyK8sProbeState>(self, [](const K8sProbeState& s) {
    return frame::str(std::string("K8sProbeState(alive=") + words(s.is_alive()) + ", ready=" + words(s.is_ready()) +
                      ", started=" + words(s.is_started()) + ")");
  });
}

PyMethodDef kStateMethods[] = {
    frame::static_method<&state_starting>(
        "starting", kStartingSig,
        "Creates a probe state for a service that has not yet started.\n\n"
        "Readiness and startup fail until set_ready(True) and set_started(True) are called."),
    frame::method<&state_read<kIsAliveSig, &K8sProbeState::is_alive>>("is_alive", kIsAliveSig,
                                                                      "Whether the liveness probe passes."),
    frame::method<&state_read<kIsReadySig, &K8sProbeState::is_ready>>("is_ready", kIsReadySig,
                                                                      "Whether the readiness probe passes."),
    frame::method<&state_read<kIsStartedSig, &K8sProbeState::is_started>>("is_started", kIsStartedSig,
                                                                          "Whether the startup probe passes."),
    frame::method<&state_write<kSetAliveSig, &K8sProbeState::set_alive>>("set_alive", kSetAliveSig,
                                                                         "Set the liveness flag."),
    frame::method<&state_write<kSetReadySig, &K8sProbeState::set_ready>>("set_ready", kSetReadySig,
                                                                         "Set the readiness flag."),
    frame::method<&state_write<kSetStartedSig, &K8sProbeState::set_started>>("set_started", kSetStartedSig,
                                                                             "Set the startup flag."),
    frame::end_of_methods(),
};

PyType_Slot kStateSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&state_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&state_repr>)},
    {0, nullptr},
};

// K8sProbeConfig ------------------------------------------------------------------

constexpr frame::Param kProbeParams[] = {{"liveness_path", false, "\"/healthz\""},
                                         {"readiness_path", false, "\"/readyz\""},
                                         {"startup_path", false, "\"/startupz\""}};
constexpr frame::Signature kProbeNew{"K8sProbeConfig.__new__()", kProbeParams, 3};

bool text_arg(PyObject* o, const char* param, std::string& out) { return o == nullptr || frame::arg_text(o, param, out); }
bool flag_arg(PyObject* o, const char* param, bool& out) { return o == nullptr || frame::arg_flag(o, param, out); }

PyObject* probe_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kProbeNew, args, nargs, kwnames)) return nullptr;
  K8sProbeConfig c;
  if (!text_arg(a[0], a.name(0), c.liveness_path) || !text_arg(a[1], a.name(1), c.readiness_path) ||
      !text_arg(a[2], a.name(2), c.startup_path)) {
    return nullptr;
  }
  return PyK8sProbeConfig::create_in(type, std::move(c));
}

template <class Py, auto Field>
PyObject* text_get(PyObject* self) {
  return frame::read_shared<Py>(self, [](const typename Py::Value& v) { return frame::str(v.*Field); });
}
template <class Py, auto Field>
PyObject* flag_get(PyObject* self) {
  return frame::read_shared<Py>(self, [](const typename Py::Value& v) { return frame::boolean(v.*Field); });
}

PyObject* probe_repr(PyObject* self) {
  return frame::read_shared<PyK8sProbeConfig>(self, [](const K8sProbeConfig& c) {
    std::string s = "K8sProbeConfig(liveness=";
    frame::append_debug_quoted(s, c.liveness_path);
    s += ", readiness=";
    frame::append_debug_quoted(s, c.readiness_path);
    s += ", startup=";
    frame::append_debug_quoted(s, c.startup_path);
    return frame::str(s + ")");
  });
}

PyGetSetDef kProbeGetSets[] = {
    frame::getter<&text_get<PyK8sProbeConfig, &K8sProbeConfig::liveness_path>>("liveness_path",
                                                                               "The liveness probe path."),
    frame::getter<&text_get<PyK8sProbeConfig, &K8sProbeConfig::readiness_path>>("readiness_path",
                                                                                "The readiness probe path."),
    frame::getter<&text_get<PyK8sProbeConfig, &K8sProbeConfig::startup_path>>("startup_path",
                                                                              "The startup probe path."),
    frame::end_of_getsets(),
};

PyType_Slot kProbeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&probe_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&probe_repr>)},
    {0, nullptr},
};

// MonitoringConfig ----------------------------------------------------------------

constexpr frame::Param kMonitoringParams[] = {{"metrics", false, "True"},
                                              {"audit", false, "True"},
                                              {"health_path", false, "\"/health\""},
                                              {"metrics_path", false, "\"/metrics\""},
                                              {"allow_unauthenticated", false, "False"}};
constexpr frame::Signature kMonitoringNew{"MonitoringConfig.__new__()", kMonitoringParams, 5};

PyObject* monitoring_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kMonitoringNew, args, nargs, kwnames)) return nullptr;
  MonitoringConfig c;
  if (!flag_arg(a[0], a.name(0), c.metrics) || !flag_arg(a[1], a.name(1), c.audit) ||
      !text_arg(a[2], a.name(2), c.health_path) || !text_arg(a[3], a.name(3), c.metrics_path) ||
      !flag_arg(a[4], a.name(4), c.allow_unauthenticated)) {
    return nullptr;
  }
  return PyMonitoringConfig::create_in(type, std::move(c));
}

PyObject* monitoring_repr(PyObject* self) {
  return frame::read_shared<PyMonitoringConfig>(self, [](const MonitoringConfig& c) {
    return frame::str(std::string("MonitoringConfig(metrics=") + words(c.metrics) + ", audit=" + words(c.audit) + ")");
  });
}

PyGetSetDef kMonitoringGetSets[] = {
    frame::getter<&flag_get<PyMonitoringConfig, &MonitoringConfig::allow_unauthenticated>>(
        "metrics_allow_unauthenticated", "Whether the metrics path is served outside the authentication stack."),
    frame::getter<&flag_get<PyMonitoringConfig, &MonitoringConfig::metrics>>("metrics", "Whether metrics are on."),
    frame::getter<&flag_get<PyMonitoringConfig, &MonitoringConfig::audit>>("audit", "Whether audit is on."),
    frame::getter<&text_get<PyMonitoringConfig, &MonitoringConfig::health_path>>("health_path",
                                                                                 "The health-check path."),
    frame::getter<&text_get<PyMonitoringConfig, &MonitoringConfig::metrics_path>>("metrics_path",
                                                                                  "The metrics path."),
    frame::end_of_getsets(),
};

PyType_Slot kMonitoringSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&monitoring_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&monitoring_repr>)},
    {0, nullptr},
};

// MetricsStore --------------------------------------------------------------------

constexpr frame::Signature kPromSig{"MetricsStore.prometheus_text()", {}, 0};
constexpr frame::Signature kSnapshotSig{"MetricsStore.snapshot()", {}, 0};
constexpr frame::Signature kTotalSig{"MetricsStore.total_requests()", {}, 0};

PyObject* store_prometheus(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsStore> call;
  if (!call.begin(kPromSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value()->prometheus_text());
}

PyObject* store_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsStore> call;
  if (!call.begin(kSnapshotSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value()->snapshot(), [](const vorda::EndpointSnapshot& e) -> PyObject* {
    return Py_BuildValue("(s#KKKKK)", e.path.data(), static_cast<Py_ssize_t>(e.path.size()),
                         static_cast<unsigned long long>(e.requests), static_cast<unsigned long long>(e.success),
                         static_cast<unsigned long long>(e.client_errors),
                         static_cast<unsigned long long>(e.server_errors),
                         static_cast<unsigned long long>(e.total_duration_us));
  });
}

PyObject* store_total(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMetricsStore> call;
  if (!call.begin(kTotalSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value()->total_requests());
}

PyObject* store_repr(PyObject* self) {
  return frame::read_shared<PyMetricsStore>(self, [](const std::shared_ptr<const vorda::MetricsStore>& s) {
    const std::size_t endpoints = s->snapshot().size();
    return frame::str("MetricsStore(endpoints=" + std::to_string(endpoints) +
                      ", total_requests=" + std::to_string(s->total_requests()) + ")");
  });
}

PyMethodDef kStoreMethods[] = {
    frame::method<&store_prometheus>("prometheus_text", kPromSig, "The counters as Prometheus text exposition."),
    frame::method<&store_snapshot>(
        "snapshot", kSnapshotSig,
        "One (path, requests, success, client_errors, server_errors, latency_us) tuple per path."),
    frame::method<&store_total>("total_requests", kTotalSig, "The number of requests over all paths."),
    frame::end_of_methods(),
};

PyType_Slot kStoreSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec K8sProbeStateClass::spec() {
  return {"builtins.K8sProbeState",
          frame::class_doc("K8sProbeState", kStateNew,
                           "Shared state for Kubernetes health probes.\n\n"
                           "Tracks liveness, readiness and startup with atomic booleans for lock-free access. "
                           "All probes pass by default."),
          kStateMethods, nullptr, kStateSlots};
}

frame::ClassSpec K8sProbeConfigClass::spec() {
  return {"builtins.K8sProbeConfig",
          frame::class_doc("K8sProbeConfig", kProbeNew, "Kubernetes health probe endpoint configuration."), nullptr,
          kProbeGetSets, kProbeSlots};
}

frame::ClassSpec MonitoringConfigClass::spec() {
  return {"builtins.MonitoringConfig", frame::class_doc("MonitoringConfig", kMonitoringNew, "Monitoring configuration."),
          nullptr, kMonitoringGetSets, kMonitoringSlots};
}

frame::ClassSpec MetricsStoreClass::spec() {
  return {"builtins.MetricsStore",
          "Thread-safe store for per-endpoint HTTP request metrics.\n\n"
          "It comes from the metrics middleware layer and is not normally created directly.",
          kStoreMethods, nullptr, kStoreSlots};
}

}  // namespace quorvel::python::platform
