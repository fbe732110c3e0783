// The Python class LlmDeployment: a handle on one configured deployment
// (tamrix/llm/deployment/llm_deployment.hpp) that an LlmClient consumes.
// The record sits behind a mutex and is taken out exactly once: of two
// threads consuming one handle, one gets the record and the other finds
// the handle empty. A thread that failed while holding the mutex leaves it
// poisoned, and every later take refuses.
//
// The class has no constructor of its own: handles come from the module.
//
// Thread safety: take() may be called from any thread at once; it needs
// no interpreter lock.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"

namespace quorvel::python::tamrix_area {

inline constexpr const char* kDeploymentConsumed = "LlmDeployment already consumed by LlmClient.from_deployment()";
inline constexpr const char* kDeploymentPoisoned = "LlmDeployment lock poisoned";

class DeploymentCell {
 public:
  explicit DeploymentCell(tamrix::deployment::LlmDeployment deployment) : record_(std::move(deployment)) {}

  // The record, leaving the cell empty. Err: kDeploymentPoisoned,
  // kDeploymentConsumed.
  Result<tamrix::deployment::LlmDeployment, std::string> take();

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  std::optional<tamrix::deployment::LlmDeployment> record_;
};

struct LlmDeploymentClass {
  using Value = std::shared_ptr<DeploymentCell>;
  static constexpr const char* kName = "LlmDeployment";
  static frame::ClassSpec spec();
};
using PyLlmDeployment = frame::Class<LlmDeploymentClass>;

// A new handle holding `deployment`.
PyObject* new_deployment_handle(tamrix::deployment::LlmDeployment deployment);

}  // namespace quorvel::python::tamrix_area
