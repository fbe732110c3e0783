// The platform's health model for Python: HealthStatus (tri-state with a
// reason), ComponentHealth (one check's result), HealthReport (one run of
// all checks), HealthMonitorConfig and HealthMonitor (runs the checks on
// demand or from a background loop and keeps a bounded history), over the
// platform monitor of vorda/health/health_monitor.hpp.
//
// The first three have no constructor; reports are copied out of the
// monitor into Python-owned records, so they never change. A monitor's
// background loop runs on the platform area's process runtime, whichever
// thread called start(); releasing the monitor stops the loop.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <vector>

#include "frame/frame.hpp"
#include "vorda/health/health_monitor.hpp"

namespace quorvel::python::platform {

struct HealthStatusClass {
  using Value = vorda::HealthStatus;
  static constexpr const char* kName = "HealthStatus";
  static frame::ClassSpec spec();
};
using PyHealthStatus = frame::Class<HealthStatusClass>;

struct ComponentHealthClass {
  using Value = vorda::ComponentHealth;
  static constexpr const char* kName = "ComponentHealth";
  static frame::ClassSpec spec();
};
using PyComponentHealth = frame::Class<ComponentHealthClass>;

// A platform report as Python keeps it: components in the order the
// platform's map gave them when the report was copied, no timestamp.
struct HealthReportRecord {
  vorda::HealthStatus overall = vorda::HealthStatus::healthy();
  std::vector<vorda::ComponentHealth> components;
  double uptime_secs = 0;
};

struct HealthReportClass {
  using Value = HealthReportRecord;
  static constexpr const char* kName = "HealthReport";
  static frame::ClassSpec spec();
};
using PyHealthReport = frame::Class<HealthReportClass>;

struct HealthMonitorConfigClass {
  using Value = vorda::HealthMonitorConfig;
  static constexpr const char* kName = "HealthMonitorConfig";
  static frame::ClassSpec spec();
};
using PyHealthMonitorConfig = frame::Class<HealthMonitorConfigClass>;

struct HealthMonitorClass {
  using Value = std::unique_ptr<vorda::HealthMonitor>;
  static constexpr const char* kName = "HealthMonitor";
  static frame::ClassSpec spec();
};
using PyHealthMonitor = frame::Class<HealthMonitorClass>;

}  // namespace quorvel::python::platform
