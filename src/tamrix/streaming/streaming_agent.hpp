// StreamingAgent: runs a wrapped agent and delivers its answer to a stream
// handler: on_start, each fragment as the LLM sends it, on_end with the
// whole text; or on_error.
//
//   StreamingAgent s(collector, agent, agent);   // handler, inner, concrete
//   co_await s.run("hi");
//
// With a concrete (LLM-backed) agent and a handler, run streams: one
// request from the agent (its model, the user turn, its system prompt, its
// offered tools, its temperature and max tokens), one llm_call effect
// naming the model through the agent's interceptor (a denial is the
// outcome and the handler hears nothing), then LlmClient::stream. A
// fragment calls on_start first if it has not run; the end calls on_start
// when no fragment came, then on_end; an error calls on_error (no on_start
// added) and is the outcome, converted by AgentError::from_llm_client_error.
// Without a concrete agent the wrapped agent runs to the end and a
// success is replayed (on_start, on_token with the whole response unless
// empty, on_end); a failure reaches no handler. Without a handler it is the
// wrapped agent's run. A success carries the response, a fresh session id,
// one iteration, no tokens or tool calls and the elapsed milliseconds.
// DEBUG events "starting streaming agent run" (model, has_handler) and
// "streaming agent run completed" (model, response_len, duration_ms).
//
// Thread safety: immutable; runs may proceed at once if the handler and
// agents allow it. The agents must outlive the runs' awaits.
#pragma once

#include <memory>
#include <string>

#include "tamrix/agent/agent.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/streaming/stream_handler.hpp"

namespace quorvel::tamrix::streaming {

inline constexpr std::string_view kStreamingTarget = "tamrix_agents::streaming::agent";

class StreamingAgent {
 public:
  StreamingAgent(std::shared_ptr<StreamHandler> handler, std::shared_ptr<BaseAgent> inner,
                 std::shared_ptr<agent::Agent> concrete = nullptr)
      : handler_(std::move(handler)), inner_(std::move(inner)), concrete_(std::move(concrete)) {}

  BaseAgent::Task<AgentResult> run(std::string input) const;

 private:
  BaseAgent::Task<std::string> stream(std::string input) const;

  std::shared_ptr<StreamHandler> handler_;
  std::shared_ptr<BaseAgent> inner_;
  std::shared_ptr<agent::Agent> concrete_;
};

}  // namespace quorvel::tamrix::streaming
