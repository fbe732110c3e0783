/*
 * Gives Python samples of a connection pool and control over a background task that takes them.
 * spawn() validates its arguments, starts the task on the database runtime and keeps the task's
 * handle in a mutex-guarded slot. metrics() copies the latest sample out under that mutex, while
 * shutdown() empties the slot under it and waits for the task only after letting it go. An empty
 * slot is therefore how both methods recognise a monitor that was shut down.
 * zantoria_pool_metrics() returns the same kind of sample from a database object directly, with no
 * slot involved.
 */
#include "zantoria/monitor/pool_monitor_classes.hpp"

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/runtime_call.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using ::quorvel::zantoria::PoolMetrics;

// --- PoolMetrics ----------------------------------------------------------

PyObject* metrics_utilization(PyObject* self) {
  return frame::read_shared<PyPoolMetrics>(self,
                                           [](const PoolMetrics& m) { return PyFloat_FromDouble(m.utilization_pct); });
}
PyObject* metrics_active(PyObject* self) {
  return frame::read_shared<PyPoolMetrics>(self,
                                           [](const PoolMetrics& m) { return PyLong_FromUnsignedLong(m.active); });
}
PyObject* metrics_idle(PyObject* self) {
  return frame::read_shared<PyPoolMetrics>(self, [](const PoolMetrics& m) { return PyLong_FromUnsignedLong(m.idle); });
}
PyObject* metrics_max(PyObject* self) {
  return frame::read_shared<PyPoolMetrics>(
      self, [](const PoolMetrics& m) { return PyLong_FromUnsignedLong(m.max_connections); });
}
PyObject* metrics_min(PyObject* self) {
  return frame::read_shared<PyPoolMetrics>(
      self, [](const PoolMetrics& m) { return PyLong_FromUnsignedLong(m.min_connections); });
}

PyObject* metrics_repr(PyObject* self) {
  // The minimum is left out of the text: 3 active and 2 idle of at most 10 print as
  // "PoolMetrics(active=3, idle=2, max=10, utilization=", followed by the formatted percentage.
  return frame::read_shared<PyPoolMetrics>(self, [](const PoolMetrics& m) {
    return frame::str("PoolMetrics(active=" + std::to_string(m.active) + ", idle=" + std::to_string(m.idle) +
                      ", max=" + std::to_string(m.max_connections) +
                      ", utilization=" + ::quorvel::zantoria::format_utilization(m.utilization_pct) + "%)");
  });
}

PyGetSetDef kMetricsGetSets[] = {
    frame::getter<&metrics_utilization>("utilization_pct", "Percentage of max connections currently active."),
    frame::getter<&metrics_active>("active", "Number of connections currently checked out (active)."),
    frame::getter<&metrics_idle>("idle", "Number of connections sitting idle in the pool."),
    frame::getter<&metrics_max>("max_connections", "Maximum number of connections the pool is configured to hold."),
    frame::getter<&metrics_min>("min_connections", "Minimum number of idle connections the pool tries to maintain."),
    frame::end_of_getsets(),
};

PyType_Slot kMetricsSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&metrics_repr>)},
    {0, nullptr},
};

// --- PoolMonitorHandle ----------------------------------------------------

constexpr frame::Param kSpawnParams[] = {{"zantoria"}, {"interval_secs"}};
// Neither parameter is marked optional, so handle_spawn() uses both slots without a null test.
constexpr frame::Signature kSpawnSig{"PoolMonitorHandle.spawn()", kSpawnParams, 2};

PyObject* handle_spawn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kSpawnSig, args, nargs, kwnames)) return nullptr;
  // Has to be declared in this scope: it holds the borrow of the Zantoria object, and `db` is used
  // up to the spawn call below.
  frame::SharedBorrow db_hold;
  ZantoriaState* db = arg_zantoria(a[0], db_hold);
  if (db == nullptr) return nullptr;
  DurationArg interval;
  if (!arg_duration_secs(a[1], a.name(1), DurationUnit::Seconds, interval)) return nullptr;
  // The task samples a pool now and then and never blocks: it runs on the
  // database runtime with the database objects' own watchers.
  auto runtime = process_runtime_guard(ProcessRuntime::Database);
  if (!runtime) return nullptr;
  // A mutex can be neither copied nor moved, so the slot lives on the heap and PoolMonitorState
  // can still be moved into the Python object. It is allocated before the task starts, so a failed
  // allocation leaves no task behind.
  auto slot = std::make_unique<PoolMonitorState::Slot>();
  slot->monitor.emplace(
      ::quorvel::zantoria::PoolMonitor::spawn(db->core->pool(), interval.saturated(), (*runtime)->io().get_executor()));
  // The runtime guard is moved only now, since the spawn call above still needed its executor.
  // Should create() fail, the state is destroyed with the monitor handle in it, which ends the
  // task just started.
  return PyPoolMonitorHandle::create(PoolMonitorState{std::move(*runtime), std::move(slot)});
}

constexpr frame::Signature kMetricsSig{"PoolMonitorHandle.metrics()", {}, 0};

PyObject* handle_metrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPoolMonitorHandle> call;
  // In a child of fork() the sample is the parent's, and its lock may be
  // held by a parent's worker.
  if (!call.begin(kMetricsSig, self, args, nargs, kwnames) || !usable_in_this_process(*call.value().runtime)) {
    return nullptr;
  }
  // Declared outside the locked block so that the mutex is free again before create() allocates. A
  // Python allocation can start a garbage collection, which can run Python code that calls
  // metrics() on this same handle and would then block on a mutex its own thread holds.
  PoolMetrics sample;
  {
    std::lock_guard lock(call.value().slot->mu);
    // Tested under the lock, because shutdown() empties the slot under the same mutex and could
    // otherwise do so between the test and the read.
    if (!call.value().slot->monitor) {
      frame::raise(PyExc_RuntimeError, "monitor has been shut down");
      return nullptr;
    }
    sample = call.value().slot->monitor->metrics();
  }
  return PyPoolMetrics::create(sample);
}

// A value to wait for: the bridge's waits carry one.
boost::asio::awaitable<bool> stop_monitor(::quorvel::zantoria::PoolMonitorHandle& monitor) {
  // The awaitable is move-only and good for one wait, hence the std::move below. `monitor` is a
  // reference used across a suspension, so the caller has to keep the handle alive until this
  // coroutine ends.
  auto stopped = monitor.shutdown();
  co_await std::move(stopped);
  co_return true;
}

constexpr frame::Signature kShutdownSig{"PoolMonitorHandle.shutdown()", {}, 0};

PyObject* handle_shutdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPoolMonitorHandle> call;
  // Checked before the monitor is taken out, which would close it here.
  if (!call.begin(kShutdownSig, self, args, nargs, kwnames) || !usable_in_this_process(*call.value().runtime)) {
    return nullptr;
  }
  std::optional<::quorvel::zantoria::PoolMonitorHandle> taken;
  {
    // Taken out before the wait, so a concurrent metrics() or shutdown()
    // answers at once.
    std::lock_guard lock(call.value().slot->mu);
    // The swap leaves the slot really empty. Moving from the optional would leave it engaged
    // around a moved-from handle, and metrics() would go on using it.
    taken.swap(call.value().slot->monitor);
  }
  // Reached by a repeated call, and also by one made while the first is still waiting: it returns
  // None at once and does not wait for the task itself.
  if (!taken) return frame::none();
  // stop_monitor() gets only a reference, so the handle is passed on under shared ownership and
  // not as a local of this function.
  auto monitor = std::make_shared<::quorvel::zantoria::PoolMonitorHandle>(std::move(*taken));
  // On failure the monitor is not put back: a second shutdown() then returns None, and metrics()
  // raises as after a normal shutdown.
  if (!run_on_runtime(call.value().runtime, monitor, stop_monitor)) return nullptr;
  return frame::none();
}

// These rows pass their Signature along, so the docstrings hold prose alone, without a
// hand-written signature head.
PyMethodDef kHandleMethods[] = {
    frame::static_method<&handle_spawn>(
        "spawn", kSpawnSig,
        "Spawn a background pool monitor for the given Zantoria.\n\nThe first sample is taken at once; the task then "
        "samples the main pool every `interval_secs` seconds on the database runtime, logging utilisation at 80 % and "
        "95 %. An interval that is zero, or rounds to zero nanoseconds, never spins: the first sample is taken and the "
        "task ends, and metrics() keeps returning that sample.\n\nRaises:\n    TypeError: If `zantoria` is not a "
        "Zantoria.\n    ValueError: If `interval_secs` is negative, NaN or infinite."),
    frame::method<&handle_metrics>(
        "metrics", kMetricsSig,
        "Returns the latest pool metrics snapshot.\n\nRaises:\n    RuntimeError: If the monitor has been shut down."),
    frame::method<&handle_shutdown>("shutdown", kShutdownSig,
                                    "Stop the background monitor gracefully.\n\nWaits until the sampling task has "
                                    "ended. Idempotent: calling after shutdown is a no-op."),
    frame::end_of_methods(),
};

// Just the terminator: no constructor or repr is listed for this type.
PyType_Slot kHandleSlots[] = {{0, nullptr}};

}  // namespace

// Stands outside the unnamed namespace because the header declares it extern. That earlier
// declaration gives it external linkage; a namespace-scope constexpr would otherwise be private to
// this source.
constexpr frame::Signature kPoolMetricsSig{"Zantoria.pool_metrics()", {}, 0};

PyObject* zantoria_pool_metrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kPoolMetricsSig, self, args, nargs, kwnames)) return nullptr;
  // Here a missing sample is an ordinary answer and becomes None, while
  // PoolMonitorHandle.metrics() raises once its monitor is gone.
  const std::optional<PoolMetrics> sample = call.value().core->pool_metrics();
  return sample ? PyPoolMetrics::create(*sample) : frame::none();
}

frame::ClassSpec PoolMetricsClass::spec() {
  return {"builtins.PoolMetrics", "One sample of a connection pool: its active and idle connections and bounds.",
          nullptr, kMetricsGetSets, kMetricsSlots};
}

// A handle has methods and no attributes, the reverse of PoolMetrics, so here the getset field is
// the null one.
frame::ClassSpec PoolMonitorHandleClass::spec() {
  return {"builtins.PoolMonitorHandle",
          "A background task sampling the main connection pool of a Zantoria object at a fixed interval.\n\n"
          "Made by PoolMonitorHandle.spawn(); it runs on the database runtime until shutdown().",
          kHandleMethods, nullptr, kHandleSlots};
}

}  // namespace quorvel::python::zantoria_area
