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

}  // namespace quorvel::python::tamrix_area
