#include "infra/infra_runtime.hpp"

#include <atomic>

#include "frame/frame.hpp"

namespace quorvel::python {

Result<AsyncRuntime*, std::string> infra_runtime() {
  static std::atomic<AsyncRuntime*> slot{nullptr};
  auto rt = process_runtime(slot, 2, "quorvel-infra");
  if (!rt) return Err("failed to create the shared \"infra\" async runtime: " + rt.error());
  return *rt;
}

AsyncRuntime* infra_runtime_or_raise() {
  auto rt = infra_runtime();
  if (!rt) {
    frame::raise(PyExc_RuntimeError, rt.error());
    return nullptr;
  }
  return *rt;
}

}  // namespace quorvel::python
