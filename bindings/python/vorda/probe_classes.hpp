// The platform's operational classes: K8sProbeState (three lock-free flags
// shared with every copy of the state), K8sProbeConfig (the probe paths),
// MonitoringConfig (what Vorda.set_monitoring_config stores) and
// MetricsStore (read access to the metrics middleware's counters; it has
// no constructor, calling the class raises TypeError).
//
// The configuration classes never change after construction; paths are
// stored unchecked. K8sProbeState's setters store into the shared flags
// under a shared borrow, so they work while other references read. Flags
// take a bool (or a NumPy bool) only, paths a str; anything else raises the
// argument error naming the parameter.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "vorda/health/k8s_probes.hpp"
#include "vorda/middleware/metrics/request_metrics.hpp"
#include "vorda/router_build/monitoring.hpp"

namespace quorvel::python::platform {

struct K8sProbeStateClass {
  using Value = vorda::K8sProbeState;
  static constexpr const char* kName = "K8sProbeState";
  static frame::ClassSpec spec();
};
using PyK8sProbeState = frame::Class<K8sProbeStateClass>;

struct K8sProbeConfigClass {
  using Value = vorda::K8sProbeConfig;
  static constexpr const char* kName = "K8sProbeConfig";
  static frame::ClassSpec spec();
};
using PyK8sProbeConfig = frame::Class<K8sProbeConfigClass>;

struct MonitoringConfigClass {
  using Value = vorda::MonitoringConfig;
  static constexpr const char* kName = "MonitoringConfig";
  static frame::ClassSpec spec();
};
using PyMonitoringConfig = frame::Class<MonitoringConfigClass>;

struct MetricsStoreClass {
  using Value = std::shared_ptr<const vorda::MetricsStore>;
  static constexpr const char* kName = "MetricsStore";
  static frame::ClassSpec spec();
};
using PyMetricsStore = frame::Class<MetricsStoreClass>;

}  // namespace quorvel::python::platform
