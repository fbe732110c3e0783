// WorkflowRegistry, PluginManager and BackgroundServiceRegistry: the
// platform's registries held on their own, each object owning a record no
// Vorda shares.
//
// WorkflowRegistry and PluginManager are guarded by the borrow counter
// alone: changes (register, remove, load, unload, reload) borrow
// exclusively, everything else shared. WorkflowRegistry.execute keeps its
// shared borrow for the whole run, with the interpreter lock released, so
// register and remove from another thread meanwhile raise "Already
// borrowed" while get, contains and other runs go on. Plugin hooks run on
// the calling thread with the interpreter lock held.
//
// BackgroundServiceRegistry keeps its list behind a lock of its own, which
// no Python code runs under; a lock poisoned by a failed holder makes every
// member raise RuntimeError "lock failed: ..." (the repr shows 0 services).
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "vorda/plugin/plugin_manager.hpp"
#include "vorda/registry/workflow_registry.hpp"
#include "vorda/server/background_service.hpp"

namespace quorvel::python::platform {

struct WorkflowRegistryClass {
  using Value = vorda::WorkflowRegistry;
  static constexpr const char* kName = "WorkflowRegistry";
  static frame::ClassSpec spec();
};
using PyWorkflowRegistry = frame::Class<WorkflowRegistryClass>;

struct PluginManagerClass {
  using Value = vorda::PluginManager;
  static constexpr const char* kName = "PluginManager";
  static frame::ClassSpec spec();
};
using PyPluginManager = frame::Class<PluginManagerClass>;

struct GuardedServices {
  StateMutex mu;
  vorda::BackgroundServiceRegistry registry;
};

struct BackgroundServiceRegistryClass {
  using Value = std::unique_ptr<GuardedServices>;
  static constexpr const char* kName = "BackgroundServiceRegistry";
  static frame::ClassSpec spec();
};
using PyBackgroundServiceRegistry = frame::Class<BackgroundServiceRegistryClass>;

// The lock of a registry or scheduler: poisoned, RuntimeError "lock failed:
// poisoned lock: another task failed inside" and an empty lock; otherwise
// lock_state_or_raise's.
StateLock lock_or_raise(StateMutex& mu);

// The repr `prefix` + count + ")" of a class whose value owns a record with
// a lock `mu`, `count(record)` read under that lock; a poisoned lock shows
// 0 instead of failing. Null with the error set when the object or the lock
// cannot be had.
template <class Py, class Count>
PyObject* counted_repr(PyObject* self, std::string_view prefix, Count count) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  auto& record = *Py::of(self)->value;
  std::size_t n = 0;
  if (!record.mu.poisoned()) {
    StateLock lock = lock_or_raise(record.mu);
    if (!lock) return nullptr;
    n = count(record);
  }
  return frame::str(std::string(prefix) + std::to_string(n) + ")");
}

}  // namespace quorvel::python::platform
