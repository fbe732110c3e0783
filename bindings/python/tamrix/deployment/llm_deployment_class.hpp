// The Python class LlmDeployment: a handle on one configured deployment
// (tamrix/llm/deployment/llm_deployment.hpp) that an LlmClient consumes.
// The record sits behind a mutex and is taken out exactly once: of two
// threads consuming one handle, one gets the record and the other finds
// the handle empty. A thread that failed while holding the mutex leaves it
// poisoned, and every later take refuses.
//
// The class has no constructor of its own: handles come from its 56 class
// methods, one per preset shape, each of which checks its inputs (endpoint
// guard, region lists, identifier patterns, credential sources) before the
// handle exists, so a handle always holds a fully checked deployment:
//
//   LlmDeployment.openai_compatible("http://10.0.0.1", "k")
//     -> ValueError "endpoint targets a private network address"
//   LlmDeployment.vertex_claude("my-project", "eu").auth_strategy_kind()  // "gcp_metadata"
//   repr(LlmDeployment.openai())
//     // "LlmDeployment(preset=openai, wire_protocol=openai_chat, auth=static_none)"
//
// Refusals are ValueError with the deployment error's text, which shows no
// key, token or secret and a rejected identifier only by its fingerprint.
// The class methods do no network I/O and keep the interpreter lock.
//
// Thread safety: take() and facts() may be called from any thread at once;
// they need no interpreter lock.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

  // What the accessors and repr read, all static texts.
  struct Facts {
    std::string_view preset;
    std::string_view wire;
    std::string_view auth;
    tamrix::deployment::Capabilities supports;
  };
  // The record's facts, leaving it in place. Err: kDeploymentPoisoned,
  // kDeploymentConsumed.
  Result<Facts, std::string> facts();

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
