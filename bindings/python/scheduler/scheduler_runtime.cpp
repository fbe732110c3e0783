#include "scheduler/scheduler_runtime.hpp"

#include <atomic>

#include "core/runtime/runtime_config.hpp"

namespace quorvel::python {

Result<AsyncRuntime*, std::string> scheduler_runtime() {
  static std::atomic<AsyncRuntime*> slot{nullptr};
  auto rt = process_runtime(slot, core::available_cpus(), "quorvel-scheduler");
  if (!rt) return Err("failed to create the shared scheduler async runtime: " + rt.error());
  return *rt;
}

}  // namespace quorvel::python
