/*
 * Builds a runnable agent from an AgentSpec and returns an error before anything is handed out if
 * a step fails. The metadata becomes a config, the config an agent, and that agent then gets the
 * shared client, the interceptor if a factory is present, and its narrowed tools. Both the builder
 * and the governance factory read metadata through text_entry, so a non-string entry is absent to
 * either.
 */
#include "tamrix/l3_builder/l3_builder.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "common/white_space.hpp"
#include "tamrix/agent/governance_interceptor.hpp"

namespace quorvel::tamrix::l3 {
namespace {

constexpr std::string_view kRoleAddressKey = "role_address";

// A metadata entry counts only as a JSON string; anything else reads as
// absent, so a stray number never becomes a model name.
std::optional<std::string> text_entry(const AgentSpec& spec, std::string_view key) {
  const auto it = spec.metadata.find(std::string(key));
  if (it == spec.metadata.end()) return std::nullopt;
  const auto* text = it->second.as_string();
  if (text == nullptr) return std::nullopt;
  return text->str();
}

}  // namespace

Result<executor::InterceptorHandle, AgentError> GovernanceInterceptorFactory::derive(const AgentSpec& spec) const {
  const std::optional<std::string> raw = text_entry(spec, kRoleAddressKey);
  // The address views the text held by raw, so raw must live until the string copy for the
  // interceptor is made below.
  const std::string_view address = raw ? common::trim_white_space(*raw) : std::string_view();
  if (address.empty()) {
    const std::string key(kRoleAddressKey);
    return Err(AgentError::config(
        "AgentSpec '" + spec.spec_id + "' carries no '" + key +
        "' metadata, so no governed interceptor can be derived for it. Governance is scoped per AgentSpec: "
        "construct it with `AgentSpec(..., metadata={\"" + key + "\": \"<D/T/R address>\"})`, or build an ungoverned "
        "agent by omitting the `governance` argument to LlmAgentBuilder(...)."));
  }
  executor::InterceptorHandle gate =
      std::make_shared<const agent::GovernanceInterceptor>(std::string(address), engine_);
  return gate;
}

// Taking input by value keeps the text in the coroutine's own frame, independent of the caller's
// string.
BaseAgent::Task<AgentResult> LlmAgent::run(std::string input) { co_return co_await agent_.run(std::move(input)); }

Result<std::shared_ptr<BaseAgent>, AgentError> L3AgentBuilder::build(const AgentSpec& spec) const {
  agent::AgentConfig config;
  config.model = text_entry(spec, "model");
  // Assigned only when present, so a spec without this entry keeps the value the config starts
  // with.
  if (auto var = text_entry(spec, "model_env_var")) config.model_env_var = std::move(*var);
  config.system_prompt = text_entry(spec, "system_prompt");
  if (!spec.tool_ids.empty()) config.tool_ids = spec.tool_ids;
  config.max_iterations = 10;
  config.session_memory = true;

  // The client passed here is a placeholder; the builder's shared one replaces it below.
  auto made = agent::Agent::create(std::move(config), llm::LlmClient());
  if (!made) {
    return Err(AgentError::config("failed to create agent '" + spec.name + "' from spec '" + spec.spec_id +
                                  "': " + made.error().to_string()));
  }
  agent::Agent agent = std::move(*made);
  agent.llm_client = llm_client;

  if (interceptor_factory) {
    auto gate = interceptor_factory->derive(spec);
    // A refusal returns while the agent is still a local, so no caller can receive one without its
    // interceptor.
    if (!gate) {
      return Err(AgentError::config("outbound-governance interceptor could not be derived for spec '" +
                                    spec.spec_id + "' (agent '" + spec.name +
                                    "'); refusing to build an UNGOVERNED agent under a governed builder: " +
                                    gate.error().to_string()));
    }
    agent.interceptor = std::move(*gate);
  }

  // Ids the map lacks are dropped without an error: ids a and b over a map of a and c leave just
  // a. With no map at all, the registry is empty.
  if (!spec.tool_ids.empty()) {
    agent::ToolRegistry narrowed;
    if (tools) {
      for (const std::string& id : spec.tool_ids) {
        const auto it = tools->find(id);
        if (it != tools->end()) narrowed.try_emplace(id, it->second);
      }
    }
    agent.tools = std::make_shared<const agent::ToolRegistry>(std::move(narrowed));
  }

  std::shared_ptr<BaseAgent> built = std::make_shared<LlmAgent>(std::move(agent), spec.name, spec.description);
  return built;
}

}  // namespace quorvel::tamrix::l3
