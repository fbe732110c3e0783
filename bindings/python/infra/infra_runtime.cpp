/*
 * Hands out one runtime per process through a static atomic slot, adding context to any creation
 * error.
 */
#include "infra/infra_runtime.hpp"

#include <atomic>

namespace quorvel::python {

Result<AsyncRuntime*, std::string> infra_runtime() {
  static std::atomic<AsyncRuntime*> slot{nullptr};
  auto rt = process_runtime(slot, 2, "quorvel-infra");
  if (!rt) return Err("failed to create the shared \"infra\" async runtime: " + rt.error());
  return *rt;
}

}  // namespace quorvel::python
