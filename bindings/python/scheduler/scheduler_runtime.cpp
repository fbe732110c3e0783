#include "scheduler/scheduler_runtime.hpp"

#include <atomic>

#include "core/runtime/runtime_config.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

AsyncRuntime* scheduler_runtime_or_raise() {
  static std::atomic<AsyncRuntime*> slot{nullptr};
  auto rt = process_runtime(slot, core::available_cpus(), "quorvel-scheduler");
  if (!rt) {
    frame::raise(PyExc_RuntimeError, "failed to create the shared scheduler async runtime: " + rt.error());
    return nullptr;
  }
  return *rt;
}

}  // namespace quorvel::python
