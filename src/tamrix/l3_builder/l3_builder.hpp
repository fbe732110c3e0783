// L3AgentBuilder: turns one layer-3 AgentSpec (an agent's blueprint) into a runnable
// LLM-backed agent, handed out as a shared BaseAgent. The builder lends
// every agent its client, narrows its tool map to the blueprint's tool ids and,
// when it carries an interceptor factory, gates the agent under the
// interceptor derived from that blueprint; one the factory refuses is never
// built at all.
//
//   L3AgentBuilder b{client, tools, std::make_shared<GovernanceInterceptorFactory>(engine)};
//   auto agent = b.build(spec);                  // or AgentError Config
//   auto out = co_await (*agent)->run("review this");
//
// Blueprint metadata read: "model", "model_env_var", "system_prompt" (each only
// when a JSON string) and, by the governance factory, "role_address".
//
// Thread safety: the builder and the blueprint are only read, so builds may run
// at once from any thread; a built agent is shared freely and its runs need
// shared access only.
#pragma once

#include <memory>
#include <string>

#include "common/result.hpp"
#include "governance/engine/governance_engine.hpp"
#include "tamrix/agent/agent.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/l3/agent_spec.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::l3 {

// Gives the outbound-effect interceptor of the agent built from a blueprint.
// Shared; any thread.
class InterceptorFactory {
 public:
  virtual ~InterceptorFactory() = default;
  // The interceptor for `spec`'s agent, never null on success; Err: an
  // AgentError saying why this blueprint cannot be governed.
  virtual Result<executor::InterceptorHandle, AgentError> derive(const AgentSpec& spec) const = 0;
};

// The governance factory: a GovernanceInterceptor over `engine` for the
// address under the blueprint's "role_address", trimmed of white space. Err:
// Config "AgentSpec '<id>' carries no 'role_address' metadata, ..." when
// the key is missing, not a string, or blank.
class GovernanceInterceptorFactory final : public InterceptorFactory {
 public:
  explicit GovernanceInterceptorFactory(std::shared_ptr<const governance::GovernanceEngine> engine)
      : engine_(std::move(engine)) {}
  Result<executor::InterceptorHandle, AgentError> derive(const AgentSpec& spec) const override;

 private:
  std::shared_ptr<const governance::GovernanceEngine> engine_;
};

// The built agent: the blueprint's name and description around an Agent whose
// single-shot run it performs (the tools are only advertised to the LLM).
class LlmAgent final : public BaseAgent {
 public:
  LlmAgent(agent::Agent agent, std::string name, std::string description)
      : agent_(std::move(agent)), name_(std::move(name)), description_(std::move(description)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  // The inner agent's single-shot run, its outcome unchanged; the agent
  // must outlive the await.
  Task<AgentResult> run(std::string input) override;

  const agent::Agent& inner() const noexcept { return agent_; }

 private:
  agent::Agent agent_;
  std::string name_;
  std::string description_;
};

struct L3AgentBuilder {
  std::shared_ptr<const llm::LlmClient> llm_client;
  std::shared_ptr<const agent::ToolRegistry> tools;
  // Present for a governed builder.
  std::shared_ptr<const InterceptorFactory> interceptor_factory;

  // A new, independent agent for `spec` (left unchanged). Err, with
  // nothing built: Config "failed to create agent '<name>' from spec
  // '<id>': <error>" when no model resolves; Config "outbound-governance
  // interceptor could not be derived for spec '<id>' (agent '<name>');
  // refusing to build an UNGOVERNED agent under a governed builder:
  // <error>" when the factory refuses.
  Result<std::shared_ptr<BaseAgent>, AgentError> build(const AgentSpec& spec) const;
};

}  // namespace quorvel::tamrix::l3
