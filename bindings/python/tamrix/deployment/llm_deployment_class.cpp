#include "tamrix/deployment/llm_deployment_class.hpp"

#include <exception>
#include <utility>

namespace quorvel::python::tamrix_area {

namespace {

// Held while the record is looked at; an exception leaving the critical
// section poisons the cell, since the record may then be half moved.
class CellLock {
 public:
  CellLock(std::mutex& mu, bool& poisoned) : lock_(mu), poisoned_(poisoned), unwinding_(std::uncaught_exceptions()) {}
  ~CellLock() {
    if (std::uncaught_exceptions() > unwinding_) poisoned_ = true;
  }
  CellLock(const CellLock&) = delete;
  CellLock& operator=(const CellLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  bool& poisoned_;
  int unwinding_;
};

PyType_Slot kSlots[] = {{0, nullptr}};

}  // namespace

Result<tamrix::deployment::LlmDeployment, std::string> DeploymentCell::take() {
  CellLock lock(mu_, poisoned_);
  if (poisoned_) return Err(std::string(kDeploymentPoisoned));
  if (!record_) return Err(std::string(kDeploymentConsumed));
  tamrix::deployment::LlmDeployment out = std::move(*record_);
  record_.reset();
  return out;
}

PyObject* new_deployment_handle(tamrix::deployment::LlmDeployment deployment) {
  return PyLlmDeployment::create(std::make_shared<DeploymentCell>(std::move(deployment)));
}

frame::ClassSpec LlmDeploymentClass::spec() {
  return {"builtins.LlmDeployment",
          "A configured LLM deployment (provider, wire protocol, credentials, endpoint and model), consumed once by "
          "`LlmClient.from_deployment`.",
          nullptr, nullptr, kSlots};
}

}  // namespace quorvel::python::tamrix_area
