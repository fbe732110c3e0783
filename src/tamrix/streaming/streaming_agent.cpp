/*
 * Runs an agent and reports its answer to a stream handler. With both a concrete agent and a
 * handler, run() goes through stream(), which builds the request, has it adjudicated and forwards
 * pieces as they arrive; otherwise it awaits the inner agent and replays the finished response to
 * the handler, if there is one. Both paths end in a freshly built AgentResult.
 */
#include "tamrix/streaming/streaming_agent.hpp"

#include <chrono>

#include "common/log.hpp"
#include "common/uuid.hpp"

namespace quorvel::tamrix::streaming {

// Dereferences `concrete_` and `handler_` unchecked; run() tests both before calling.
BaseAgent::Task<std::string> StreamingAgent::stream(std::string input) const {
  const agent::Agent& source = *concrete_;
  llm::LlmRequest request;
  request.model = source.model;
  llm::ConversationTurn turn;
  turn.role = llm::MessageRole::User;
  turn.content = std::move(input);
  turn.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  request.messages.push_back(std::move(turn));
  request.system_prompt = source.config.system_prompt;
  request.tools = source.offered_tools();
  request.temperature = source.config.temperature;
  request.max_tokens = source.config.max_tokens;

  // The run keeps its client and interceptor whatever the agent is given
  // meanwhile.
  const std::shared_ptr<const llm::LlmClient> client = source.llm_client;
  const executor::InterceptorHandle gate = source.interceptor;
  // Must precede the client call: a refusal returns with no request sent and no handler callback
  // made.
  if (auto allowed = executor::adjudicate(gate, {executor::OutboundEffectKind::LlmCall, request.model}); !allowed) {
    co_return Err(std::move(allowed.error()));
  }
  llm::ChatStream pieces = client->stream(request);
  std::string text;
  bool started = false;
  while (auto item = co_await pieces.next()) {
    if (!*item) {
      AgentError error = AgentError::from_llm_client_error(std::move(item->error()));
      handler_->on_error(error);
      co_return Err(std::move(error));
    }
    // Start waits for the first good piece, so a stream failing at once gives on_error without
    // on_start.
    if (!started) {
      handler_->on_start();
      started = true;
    }
    text += **item;
    handler_->on_token(**item);
  }
  // A stream that ends without pieces still reports a start, then an end with empty text.
  if (!started) handler_->on_start();
  handler_->on_end(text);
  co_return text;
}

BaseAgent::Task<AgentResult> StreamingAgent::run(std::string input) const {
  const auto start = std::chrono::steady_clock::now();
  // Without a concrete agent there is no model to read, so the log shows the inner agent's name.
  const std::string model = concrete_ ? concrete_->model : inner_->name();
  const bool debug = common::log::enabled(common::log::Level::Debug);
  if (debug) {
    common::log::debug(kStreamingTarget, "starting streaming agent run",
                       {{"model", model}, {"has_handler", handler_ ? "true" : "false"}});
  }
  std::string response;
  if (concrete_ && handler_) {
    auto streamed = co_await stream(std::move(input));
    if (!streamed) co_return Err(std::move(streamed.error()));
    response = std::move(*streamed);
  } else {
    auto outcome = co_await inner_->run(std::move(input));
    if (!outcome) co_return Err(std::move(outcome.error()));
    response = std::move(outcome->response);
    if (handler_) {
      handler_->on_start();
      // An empty response yields start and end with no token between them.
      if (!response.empty()) handler_->on_token(response);
      handler_->on_end(response);
    }
  }
  AgentResult result;
  result.response = std::move(response);
  result.session_id = common::uuid_v4();
  result.iterations = 1;
  // Measured on the steady clock, so wall-clock changes do not distort it; time spent in handler
  // callbacks is included.
  result.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (debug) {
    common::log::debug(kStreamingTarget, "streaming agent run completed",
                       {{"model", model},
                        {"response_len", std::to_string(result.response.size())},
                        {"duration_ms", std::to_string(result.duration_ms)}});
  }
  co_return result;
}

}  // namespace quorvel::tamrix::streaming
