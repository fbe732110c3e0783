// How the agent framework's objects wait: every object runs its work on the
// one process runtime of the area (ProcessRuntime::Tamrix), and each
// operation started there counts itself while it runs, so that tests can
// see that nothing is left behind once the callers are gone (an operation
// a Ctrl-C left finishes by itself).
//
// Thread safety: any thread, with or without the interpreter lock.
#pragma once

#include <atomic>
#include <cstddef>

#include "bridge/process_runtimes.hpp"
#include "frame/frame.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::python::tamrix_area {

// Held by an operation for as long as it runs on the area's runtime.
class RowTask {
 public:
  RowTask() noexcept;
  ~RowTask();
  RowTask(const RowTask&) = delete;
  RowTask& operator=(const RowTask&) = delete;
};

// The operations running now.
std::size_t tasks_on_row() noexcept;

// A failed component operation as Python sees it: RuntimeError with the
// fixed prefix naming the call ("memory store failed: ") and the error's
// text. Needs the interpreter lock.
template <const char* Prefix>
void raise_failed(const tamrix::AgentError& e) {
  frame::raise(PyExc_RuntimeError, Prefix + e.to_string());
}

}  // namespace quorvel::python::tamrix_area
