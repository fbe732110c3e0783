// TaodRunner: drives one agent from a goal to a final answer through
// repeated Think (ask the LLM), Act (run the tools it asked for), Observe
// (feed their results back) and Decide (a reply without tool calls ends the
// run), bounded by an iteration ceiling and one wall-clock budget that also
// caps every LLM call and every tool call. Every LLM call, tool call and
// memory write is first put to the optional outbound-effect interceptor;
// "goal" is written to memory at the start and "last_response" at the end.
//
//   TaodRunner runner(config, client, registry, memory);
//   Result<TaodResult, AgentError> out = co_await runner.run_loop("plan a trip");
//   Receiver<CallerEvent> events = std::move(runner).start_stream("plan a trip", executor);
//
// Errors of run_loop, each an AgentError: Config (validate's texts), the
// interceptor's HookBlocked or its own error for the "goal" write, an LLM
// call or the "last_response" write, the memory's error for the "goal"
// write, Timeout "TAOD loop timed out after <elapsed>ms (limit: <limit>ms)",
// MaxIterations "max iterations reached: <n>", and the LLM client's error
// converted by AgentError::from_llm_client_error. A tool that is denied,
// unknown, failing or out of time is an error result the LLM reads; the run
// goes on. Something thrown by the interceptor, the memory, the client or a
// tool is caught and reported as that step's error: HookBlocked
// "interceptor failed: <what>", Memory "<what>", Other "LLM client failed:
// <what>", or the tool's result ToolError "<tool>: <what>".
//
// start_stream runs the same loop as one task on `executor`, reporting each
// step as a CallerEvent over a channel of 256 events (the loop waits when
// the consumer falls behind) and ending with Done or Error; a dropped
// receiver stops the run silently at its next event. There a "goal" write
// that fails only warns, and anything thrown ends the stream with Stream
// "task panicked: <what>".
//
// Thread safety: a runner is read-only once built; any number of run_loop
// calls may share it (and its client, registry, memory, hydrator and
// interceptor, which are shared handles). Each run keeps one strand of the
// awaiting executor for its whole length (its budget races need one), so
// a run's steps never overlap, while runs proceed at once on a
// multi-threaded io_context. The runner must outlive each run_loop await;
// start_stream takes the runner with it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "tamrix/agent/agent.hpp"
#include "tamrix/agent/tool_executor.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/executor/caller_event.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/memory/agent_memory.hpp"

namespace quorvel::tamrix::executor {

inline constexpr std::string_view kTaodTarget = "tamrix_executor_core::taod";
inline constexpr std::string_view kHydrationTarget = "tamrix_agents::hydration";
inline constexpr std::size_t kPreHydrateTopK = 50;
inline constexpr std::size_t kStreamCapacity = 256;

struct TaodConfig {
  std::string model;
  std::uint32_t max_iterations = 10;
  std::chrono::nanoseconds timeout = std::chrono::seconds(120);
  std::optional<std::string> system_prompt;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;

  // The first failing check, as Config: "max_iterations must be at least
  // 1", "model must not be empty; read from .env", "timeout must be
  // greater than zero".
  Result<void, AgentError> validate() const;
};

class TaodRunner {
 public:
  // A null registry counts as empty and a null memory as one that keeps
  // nothing. `clock` times the budget and must outlive every run.
  TaodRunner(TaodConfig config, std::shared_ptr<const llm::LlmClient> client,
             std::shared_ptr<const agent::ToolRegistry> registry, std::shared_ptr<AgentMemory> memory,
             std::shared_ptr<agent::ToolHydrator> hydrator = nullptr,
             common::async::Clock& clock = common::async::system_clock());

  // The runner with `interceptor` consulted before every effect.
  TaodRunner with_outbound_interceptor(InterceptorHandle interceptor) &&;
  // Whether one was installed: a governed composition refuses a second.
  bool has_outbound_interceptor() const noexcept { return interceptor_ != nullptr; }

  // One run; see the front comment. The runner is not changed.
  boost::asio::awaitable<Result<TaodResult, AgentError>> run_loop(std::string goal) const;

  // The streaming run as a task spawned on `executor`; the receiving end of
  // its events. See the front comment.
  common::async::Receiver<CallerEvent> start_stream(std::string query,
                                                    const boost::asio::any_io_executor& executor) &&;

  // With a hydrator: hydrate_from_query(goal, 50) and the info event
  // "pre_hydrate_from_query" (query_chars, top_k, hydrated_count). Without
  // one: nothing. Never fails (a hydrator that throws is logged and
  // ignored).
  void pre_hydrate_from_query(std::string_view goal) const;

  // The tools a Think offers: none for an empty registry; with a hydrator,
  // its active definitions (none when it has none); else every registered
  // tool in the registry's order.
  std::optional<std::vector<ToolDef>> offered_tools() const;

 private:
  friend class TaodLoop;

  TaodConfig config_;
  std::shared_ptr<const llm::LlmClient> client_;
  std::shared_ptr<const agent::ToolRegistry> registry_;
  std::shared_ptr<AgentMemory> memory_;
  std::shared_ptr<agent::ToolHydrator> hydrator_;
  InterceptorHandle interceptor_;
  common::async::Clock* clock_;
};

}  // namespace quorvel::tamrix::executor
