// Agent: the concrete LLM-backed agent. One value holds what a run needs:
// the configuration it was built from, the model resolved once at
// construction, a shared LLM client, a shared copy-on-write tool registry,
// its memory, optional structured-output settings, an optional source of
// the tool schemas to advertise and an optional outbound-effect
// interceptor.
//
//   auto agent = Agent::create(config, LlmClient::mock({"{\"a\":1}"}));   // or AgentError Config
//   Agent governed = std::move(*agent).with_output_schema(schema);
//   auto result = co_await governed.run("describe a");   // the single-shot run
//
// run is the stateless single exchange: one user turn, the tools offered
// (none for an empty registry; else the schema source's list, none when
// that is empty; else every registered tool), the gate on an "llm_call" to
// the model, one LlmClient::complete; with structured-output settings the
// reply is extracted and validated, and corrected through correction_call
// as StructuredOutput::parse_with_retry drives it. It never runs a tool or
// writes memory. The result carries the first reply's usage, iterations 1,
// no tool calls, a fresh session id and the elapsed milliseconds. Errors:
// the gate's HookBlocked (no request is sent), the client's error
// converted by AgentError::from_llm_client_error, the structured-output
// failure.
//
// Thread safety: register_tool and the with_ operations need exclusive
// access; runs need shared access and may proceed at once. The client,
// registry, schema source and interceptor are shared handles a run keeps
// alive, so a run sees one consistent set of tools. Nothing here blocks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/agent/tool_executor.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/executor/caller_event.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/memory/agent_memory.hpp"
#include "tamrix/output/structured_output.hpp"
#include "tamrix/tool/tool_def.hpp"

namespace quorvel::tamrix::agent {

inline constexpr std::string_view kConcreteTarget = "tamrix_agents::agent_engine::concrete";
inline constexpr std::string_view kDefaultModelEnvVar = "DEFAULT_LLM_MODEL";

struct AgentConfig {
  std::optional<double> temperature;
  // The variable naming the model when `model` is absent or empty.
  std::string model_env_var{kDefaultModelEnvVar};
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<std::string>> tool_ids;
  std::optional<std::uint32_t> max_tokens;
  std::uint32_t max_iterations = 10;
  // A session memory when set, else one that keeps nothing.
  bool session_memory = false;
  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// The configuration's model when present and not empty; else the value of
// the variable config.model_env_var names, when set and valid UTF-8 (an
// empty value too). Err: Config "model not configured: set <variable> in
// .env or provide config.model".
Result<std::string, AgentError> resolve_model(const AgentConfig& config);

// Where the tool definitions to advertise come from, in place of the whole
// registry. Shared; any thread.
class ToolSchemaSource {
 public:
  virtual ~ToolSchemaSource() = default;
  virtual std::string_view source_name() const noexcept = 0;
  // The definitions to offer now; an empty list offers none.
  virtual std::vector<ToolDef> tool_schemas() const = 0;
};

// The tool-set narrower: a catalogue searched by query, of which a chosen
// few are active and offered to the LLM. As a schema source it offers its
// active definitions. Implementations guard their own state.
class ToolHydrator : public ToolSchemaSource {
 public:
  struct Hit {
    std::string name;
    std::string description;
    double relevance = 0;
  };
  std::string_view source_name() const noexcept override { return "tool_hydrator"; }
  std::vector<ToolDef> tool_schemas() const override { return active_definitions(); }

  // The best `limit` matches of `query`, most relevant first.
  virtual std::vector<Hit> search(std::string_view query, std::size_t limit) const = 0;
  // Activates the named tools; names it does not hold are ignored.
  virtual void hydrate(const std::vector<std::string>& names) = 0;
  // Activates the `top_k` best matches of `query`; gives their names.
  virtual std::vector<std::string> hydrate_from_query(std::string_view query, std::size_t top_k) = 0;
  virtual void dehydrate() = 0;
  virtual std::size_t total_tool_count() const = 0;
  virtual std::size_t active_tool_count() const = 0;
  // The active definitions, possibly none.
  virtual std::vector<ToolDef> active_definitions() const = 0;
};

// One correction request: the gate on an "llm_call" to `model`, then a
// request of the model, `system_prompt` in the system field and one user
// turn carrying `prompt`, nothing else. Gives the reply, the gate's
// HookBlocked (nothing sent) or the converted client error. The client
// must outlive the await.
boost::asio::awaitable<Result<llm::LlmResponse, AgentError>> correction_call(
    std::string model, std::string prompt, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor);

// The concrete engine's one gated completion: correction_call, the reply's
// text alone (its tool calls dropped).
boost::asio::awaitable<Result<std::string, AgentError>> complete_prompt(
    std::string model, std::string prompt, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor);

class Agent final : public BaseAgent {
 public:
  // resolve_model, then the memory the configuration asks for, the client
  // behind a new shared handle, an empty registry, no structured output,
  // schema source or interceptor. Err: resolve_model's.
  static Result<Agent, AgentError> create(AgentConfig config, llm::LlmClient client);

  Agent(Agent&&) noexcept = default;
  Agent& operator=(Agent&&) noexcept = default;

  // `tools` now points at a new registry holding `registry`; holders of
  // the old one keep it.
  Agent with_tools(ToolRegistry registry) &&;
  // A new registry: a copy of the current one with `tool` under its name
  // (replacing one of that name). Holders of the old registry keep it.
  void register_tool(ToolDef tool);
  // Settings of `schema`, the default template and 3 retries, in place of
  // any earlier ones.
  Agent with_output_schema(core::Value schema) &&;

  // The model (the configuration does not name the agent).
  std::string name() const override { return model; }
  std::string description() const override { return {}; }
  // The single-shot run of the front comment; the agent must outlive the
  // await.
  Task<AgentResult> run(std::string input) override;

  // The tool-loop run: a TaodRunner over the resolved model, the
  // configuration's iteration limit (0 taken as 1), a 120 s budget, its
  // system prompt, temperature and token limit; the shared client and
  // tool map, a new memory of the configuration's kind for this run alone
  // and the interceptor. The agent is read now and the operation owns what
  // it took, so the agent may go before it ends. Err: the runner
  // configuration's check (nothing runs), then run_loop's errors.
  boost::asio::awaitable<Result<executor::TaodResult, AgentError>> run_with_tools(std::string input) const;

  // A copy that shares this agent's client, tool map, schema source and
  // interceptor and copies its configuration, model, history and
  // structured-output settings; its memory is new, of the configuration's
  // kind. Later changes to either reach the other only through the
  // shared client's own state.
  Agent clone() const;

  // What run offers the LLM, in the registry's order: see the front comment.
  std::optional<std::vector<ToolDef>> offered_tools() const;

  AgentConfig config;
  std::string model;
  std::vector<llm::ConversationTurn> history;
  std::optional<output::StructuredOutput> structured_output;
  std::shared_ptr<const llm::LlmClient> llm_client;
  std::shared_ptr<const ToolRegistry> tools;
  std::unique_ptr<AgentMemory> memory;
  std::shared_ptr<const ToolSchemaSource> tool_schema_source;
  executor::InterceptorHandle interceptor;

 private:
  Agent() = default;
};

}  // namespace quorvel::tamrix::agent
