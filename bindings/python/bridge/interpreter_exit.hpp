// Native threads and interpreter shutdown.
//
// Once the interpreter starts finalizing, a thread that takes the lock is
// ended inside native frames, which aborts the process. So at exit (an
// atexit hook, before finalizing begins) the gate closes: new Python
// callbacks fail their node instead of taking the lock, and the hook waits,
// with the lock released, for running callbacks to leave. A blocking call
// whose wait ends after finalizing began parks its thread for good instead
// of taking the lock back (daemon threads end with the process anyway); so
// does one whose wait ends after the gate closed, unless it is the main
// thread.
#pragma once

#include <Python.h>

namespace quorvel::python {

// True once the gate closed or the interpreter is finalizing.
bool interpreter_exiting() noexcept;

// Brackets a Python callback made from a native thread. enter returns false
// (and counts nothing) when the callback must not run.
bool enter_python_callback() noexcept;
void leave_python_callback() noexcept;

// Registers the atexit hook that closes the gate. Needs the lock.
bool register_exit_gate();

// GilRelease for waits: taking the lock back after finalizing began would
// end the thread inside native frames, so a thread other than the main one
// takes it back only through the gate and otherwise parks.
class WaitGilRelease {
 public:
  WaitGilRelease() noexcept : state_(PyEval_SaveThread()) {}
  WaitGilRelease(const WaitGilRelease&) = delete;
  WaitGilRelease& operator=(const WaitGilRelease&) = delete;
  ~WaitGilRelease();

 private:
  PyThreadState* state_;
};

}  // namespace quorvel::python
