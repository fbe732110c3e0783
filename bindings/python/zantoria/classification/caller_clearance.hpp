// The caller clearance from Python: the calling thread's level in the
// framework's per-thread cell (Public on every new thread), the four module
// functions that read and change it, and the context manager
// _CallerClearanceGuard that with_caller_clearance returns.
//
// No function here touches another thread's cell. A guard restores only on
// the thread that entered it; exited or collected anywhere else it restores
// nothing and logs WARN "zantoria.classification.clearance_guard_cross_thread_drop".
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "zantoria/classification/masking.hpp"

namespace quorvel::python {

struct CallerClearanceGuardClass {
  // Heap-held: the framework's guard neither moves nor copies, and the
  // object's deallocation must run its reset.
  using Value = std::unique_ptr<zantoria::CallerClearanceGuard>;
  static constexpr const char* kName = "_CallerClearanceGuard";
  static frame::ClassSpec spec();
};
using PyCallerClearanceGuard = frame::Class<CallerClearanceGuardClass>;

// Adds the guard class as an attribute of the module, kept out of __all__
// like every private name of the module.
bool add_caller_clearance_guard_class(PyObject* module);

// Adders of current_caller_clearance, set_caller_clearance,
// reset_caller_clearance and with_caller_clearance for the area's
// registration table.
bool add_current_caller_clearance(PyObject* module);
bool add_set_caller_clearance(PyObject* module);
bool add_reset_caller_clearance(PyObject* module);
bool add_with_caller_clearance(PyObject* module);

}  // namespace quorvel::python
