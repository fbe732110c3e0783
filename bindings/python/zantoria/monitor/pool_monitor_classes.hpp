// PoolMetrics and PoolMonitorHandle: one sample of a connection pool, and a
// running pool monitor (zantoria/monitor/pool_monitor.hpp) on the database
// runtime. PoolMetrics is also what Zantoria.pool_metrics() returns.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
//
// An interval that is zero or rounds to zero nanoseconds takes one sample
// and ends, so a monitor never spins.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "zantoria/monitor/pool_monitor.hpp"

namespace quorvel::python::zantoria_area {

struct PoolMetricsClass {
  using Value = ::quorvel::zantoria::PoolMetrics;
  static constexpr const char* kName = "PoolMetrics";
  static frame::ClassSpec spec();
};
using PyPoolMetrics = frame::Class<PoolMetricsClass>;

// Zantoria.pool_metrics(): the latest sample of the object's own pool
// monitor as a new PoolMetrics; None without a monitor or after close().
PyObject* zantoria_pool_metrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const frame::Signature kPoolMetricsSig;

// What a PoolMonitorHandle holds. The database runtime's handle owns
// nothing and outlives the task: dropping the monitor handle closes the
// task's shutdown signal, and the task ends there at once, letting the pool
// go.
struct PoolMonitorState {
  struct Slot {
    // Held only for short steps, never across a wait.
    std::mutex mu;
    std::optional<::quorvel::zantoria::PoolMonitorHandle> monitor;  // empty after shutdown()
  };
  GuardedRuntime runtime;
  std::unique_ptr<Slot> slot;
};

struct PoolMonitorHandleClass : LeakedAfterFork {
  using Value = PoolMonitorState;
  static constexpr const char* kName = "PoolMonitorHandle";
  static frame::ClassSpec spec();
};
using PyPoolMonitorHandle = frame::Class<PoolMonitorHandleClass>;

}  // namespace quorvel::python::zantoria_area
