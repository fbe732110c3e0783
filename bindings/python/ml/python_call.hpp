// The interpreter lock for one call into Python code from any engine
// thread, shared by the Python estimator and transformer adapters.
//
// PythonCall enters the interpreter-exit gate before it takes the lock, so
// a closing gate waits for the call and a closed one is never passed
// (entered() is then false and Python must not be touched); it takes the
// lock when the thread lacks it (a no-op re-entry when it holds it), drains
// the pending releases, and leaves the thread's lock state as it found it.
#pragma once

#include <Python.h>

#include "bridge/interpreter_exit.hpp"
#include "frame/frame.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::python::ml {

class PythonCall {
 public:
  PythonCall() : entered_(enter_python_callback()) {
    if (!entered_) return;
    state_ = PyGILState_Ensure();
    frame::maybe_drain_pending_releases();
  }
  PythonCall(const PythonCall&) = delete;
  PythonCall& operator=(const PythonCall&) = delete;
  ~PythonCall() {
    if (!entered_) return;
    PyGILState_Release(state_);
    leave_python_callback();
  }
  bool entered() const noexcept { return entered_; }

 private:
  bool entered_;
  PyGILState_STATE state_{};
};

// What a call that could not enter answers.
inline quorvel::ml::MlError interpreter_exiting_error() {
  return quorvel::ml::MlError::invalid_input("interpreter is exiting");
}

}  // namespace quorvel::python::ml
