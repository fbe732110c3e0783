/*
 * Builds agents and drives their two kinds of run. create settles the model name first, so later
 * runs read the stored name and not the environment. run sends one gated request and, with
 * structured output set, passes the reply to a parser whose retries come back through
 * complete_prompt and correction_call under the same interceptor. run_with_tools instead copies
 * what it needs into a TaodRunner and hands that to checked_loop. The tool registry is shared as
 * const and replaced whole, which lets a run keep the map it started with.
 */
#include "tamrix/agent/agent.hpp"

#include <chrono>
#include <cstdlib>

#include "common/log.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"
#include "tamrix/executor/taod_runner.hpp"
#include "tamrix/llm/llm_client_error.hpp"

namespace quorvel::tamrix::agent {

namespace {

llm::ConversationTurn user_turn(std::string content) {
  llm::ConversationTurn turn;
  turn.role = llm::MessageRole::User;
  turn.content = std::move(content);
  turn.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return turn;
}

}  // namespace

Result<std::string, AgentError> resolve_model(const AgentConfig& config) {
  if (config.model && !config.model->empty()) return *config.model;
  // A variable holding invalid UTF-8 falls through to the same error as an unset one. The text is
  // copied out at once because a later change to the environment can invalidate getenv's pointer.
  if (const char* value = std::getenv(config.model_env_var.c_str())) {
    if (common::is_valid_utf8(value)) return std::string(value);
  }
  return Err(AgentError::config("model not configured: set " + config.model_env_var +
                                " in .env or provide config.model"));
}

boost::asio::awaitable<Result<llm::LlmResponse, AgentError>> correction_call(
    std::string model, std::string prompt, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor) {
  // The gate gets a copy of model because the request below takes the string itself.
  if (auto gate = executor::adjudicate(interceptor, {executor::OutboundEffectKind::LlmCall, model}); !gate) {
    co_return Err(std::move(gate.error()));
  }
  llm::LlmRequest request;
  request.model = std::move(model);
  request.messages.push_back(user_turn(std::move(prompt)));
  request.system_prompt = std::move(system_prompt);
  auto reply = co_await client->complete(request);
  if (!reply) co_return Err(AgentError::from_llm_client_error(std::move(reply.error())));
  co_return std::move(*reply);
}

boost::asio::awaitable<Result<std::string, AgentError>> complete_prompt(
    std::string model, std::string prompt, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor) {
  auto reply = co_await correction_call(std::move(model), std::move(prompt), std::move(system_prompt),
                                        std::move(client), std::move(interceptor));
  if (!reply) co_return Err(std::move(reply.error()));
  co_return std::move(reply->content);
}

namespace {

std::unique_ptr<AgentMemory> memory_of_kind(const AgentConfig& config) {
  if (config.session_memory) return std::make_unique<SessionMemory>();
  return std::make_unique<NoopMemory>();
}

}  // namespace

Result<Agent, AgentError> Agent::create(AgentConfig config, llm::LlmClient client) {
  QV_TRY_ASSIGN(std::string resolved, resolve_model(config));
  Agent agent;
  // The memory kind has to be read before config is moved from on the next line.
  agent.memory = memory_of_kind(config);
  agent.config = std::move(config);
  agent.model = std::move(resolved);
  agent.llm_client = std::make_shared<const llm::LlmClient>(std::move(client));
  agent.tools = std::make_shared<const ToolRegistry>();
  return agent;
}

Agent Agent::with_tools(ToolRegistry registry) && {
  tools = std::make_shared<const ToolRegistry>(std::move(registry));
  return std::move(*this);
}

void Agent::register_tool(ToolDef tool) {
  // Never edited in place: runs and copies holding the old map keep it.
  ToolRegistry next = tools ? *tools : ToolRegistry();
  // The key is copied first because the same call below moves the tool that holds it.
  std::string name = tool.name;
  next.insert_or_assign(std::move(name), std::move(tool));
  tools = std::make_shared<const ToolRegistry>(std::move(next));
}

namespace {

// The runner is a by-value parameter so that it lives in this coroutine's frame: run_loop uses it
// across suspensions, after run_with_tools has returned and its locals are gone.
boost::asio::awaitable<Result<executor::TaodResult, AgentError>> checked_loop(Result<void, AgentError> valid,
                                                                             executor::TaodRunner runner,
                                                                             std::string input) {
  if (!valid) co_return Err(std::move(valid).error());
  co_return co_await runner.run_loop(std::move(input));
}

}  // namespace

// Not a coroutine itself: the body runs at the call and reads the agent's fields then, while
// checked_loop waits to be awaited.
boost::asio::awaitable<Result<executor::TaodResult, AgentError>> Agent::run_with_tools(std::string input) const {
  executor::TaodConfig taod;
  taod.model = model;
  taod.max_iterations = config.max_iterations == 0 ? 1 : config.max_iterations;
  taod.timeout = std::chrono::seconds(120);
  taod.system_prompt = config.system_prompt;
  taod.temperature = config.temperature;
  taod.max_tokens = config.max_tokens;
  // Checked before taod is moved into the runner; a failure travels into checked_loop and surfaces
  // only when the operation is awaited.
  Result<void, AgentError> valid = taod.validate();
  std::shared_ptr<AgentMemory> run_memory;
  // Stays null without session memory; the agent's own memory is not handed to the runner in
  // either case.
  if (config.session_memory) run_memory = std::make_shared<SessionMemory>();
  executor::TaodRunner runner(std::move(taod), llm_client, tools, std::move(run_memory));
  if (interceptor) runner = std::move(runner).with_outbound_interceptor(interceptor);
  return checked_loop(std::move(valid), std::move(runner), std::move(input));
}

Agent Agent::clone() const {
  Agent copy;
  copy.config = config;
  copy.model = model;
  copy.history = history;
  copy.structured_output = structured_output;
  copy.llm_client = llm_client;
  // A null handle, as a moved-from agent has, becomes an empty registry in the copy.
  copy.tools = tools ? tools : std::make_shared<const ToolRegistry>();
  copy.memory = memory_of_kind(config);
  copy.tool_schema_source = tool_schema_source;
  copy.interceptor = interceptor;
  return copy;
}

Agent Agent::with_output_schema(core::Value schema) && {
  structured_output.emplace(std::move(schema));
  return std::move(*this);
}

// A null or empty registry ends this before the schema source is asked. With 3 registered tools, a
// source listing 1 offers that 1, and a source listing 0 offers nothing rather than falling back
// to the 3.
std::optional<std::vector<ToolDef>> Agent::offered_tools() const {
  if (!tools || tools->empty()) return std::nullopt;
  if (tool_schema_source) {
    std::vector<ToolDef> listed = tool_schema_source->tool_schemas();
    if (listed.empty()) return std::nullopt;
    return listed;
  }
  std::vector<ToolDef> all;
  all.reserve(tools->size());
  for (const auto& [name, tool] : *tools) all.push_back(tool);
  return all;
}

BaseAgent::Task<AgentResult> Agent::run(std::string input) {
  // The body starts only when awaited, so a delay between the call and the await is not counted.
  // The steady clock keeps wall-clock adjustments out of the duration.
  const auto start = std::chrono::steady_clock::now();
  // The shared handles are held for the whole run, whatever the agent's
  // fields point at meanwhile.
  const std::shared_ptr<const llm::LlmClient> client = llm_client;
  const executor::InterceptorHandle gate = interceptor;

  llm::LlmRequest request;
  request.model = model;
  request.temperature = config.temperature;
  request.max_tokens = config.max_tokens;
  request.system_prompt = config.system_prompt;
  request.messages.push_back(user_turn(std::move(input)));
  request.tools = offered_tools();

  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kConcreteTarget, "sending BaseAgent::run request (stateless)", {{"model", model}});
  }
  if (auto allowed = executor::adjudicate(gate, {executor::OutboundEffectKind::LlmCall, model}); !allowed) {
    co_return Err(std::move(allowed.error()));
  }
  auto reply = co_await client->complete(request);
  if (!reply) co_return Err(AgentError::from_llm_client_error(std::move(reply.error())));

  AgentResult result;
  if (!structured_output) {
    result.response = std::move(reply->content);
  } else {
    const std::string correction_model = model;
    const std::optional<std::string> system_prompt = config.system_prompt;
    // The by-reference captures rely on this coroutine's frame, which holds the locals and stays
    // suspended until parse_with_retry ends. complete_prompt takes its arguments by value, so the
    // originals remain for the next retry.
    output::AskOperation ask = [&](std::string prompt) {
      return complete_prompt(correction_model, std::move(prompt), system_prompt, client, gate);
    };
    auto value = co_await structured_output->parse_with_retry(std::move(reply->content), std::move(ask));
    if (!value) co_return Err(std::move(value.error()));
    // The codec's writer cannot fail, so the serialization error of a
    // value it cannot write never arises.
    result.response = core::json::write(*value);
  }
  result.session_id = common::uuid_v4();
  result.iterations = 1;
  result.tool_calls_made = 0;
  // Only content was moved out of reply, so usage is still intact. Corrections are not added: if
  // the first exchange used 100 tokens and one correction 40, total_tokens is 100, while
  // duration_ms spans both.
  result.prompt_tokens = reply->usage.prompt_tokens;
  result.completion_tokens = reply->usage.completion_tokens;
  result.total_tokens = reply->usage.total_tokens;
  result.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  co_return result;
}

}  // namespace quorvel::tamrix::agent
