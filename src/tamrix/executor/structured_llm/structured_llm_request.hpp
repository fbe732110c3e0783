// structured_llm_request: the one way the planning engines ask an LLM for
// an answer of a fixed JSON shape. The schema of the answer goes into the
// prompt; each attempt is a fresh conversation (an optional system turn and
// one user turn, seed 42, nothing else set), first put to the outbound
// effect gate as an "llm_call" to the model; the reply is cut out of its
// code fence and read as the wanted record, and an unreadable reply is
// asked again with the reader's message, up to max_retries more times.
//
//   StructuredLlmContext ctx{client, interceptor};
//   StructuredLlmInputs in{.prompt = "Decompose ...", .response_schema = schema, .max_retries = 2};
//   auto value = co_await structured_llm_request(ctx, in, read_json_answer);
//   // three unreadable replies:
//   //   "structured output parsing failed after 2 retries: attempt 3: parse error: ..."
//
// Errors (OrchestrationError): GovernanceViolation carrying the gate's
// AgentError text ("hook blocked execution: ..."), LlmCallFailed carrying
// the client's error text, StructuredOutputParse with max_retries and the
// last attempt's message. A denial or a client error ends the request at
// once; only unreadable replies are retried. No time limit is applied
// here beyond the client's own.
//
// Thread safety: one request is one sequential coroutine; the client and
// the interceptor are shared handles that many requests use at once. The
// context, the inputs and the reader must outlive the await.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::llm {
class LlmClient;
}

namespace quorvel::tamrix::executor {

// The seed every structured request carries.
inline constexpr std::int64_t kStructuredSeed = 42;

struct StructuredLlmContext {
  std::shared_ptr<const llm::LlmClient> client;
  InterceptorHandle interceptor;  // none: every call allowed
};

struct StructuredLlmInputs {
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model;  // none: the request's model is empty
  core::Value response_schema;
  std::uint32_t max_retries = 0;  // further attempts after the first
};

// Reads the fence-stripped reply text as a record; the failure text is
// what the next attempt's prompt quotes.
template <class T>
using RecordReader = Result<T, std::string> (*)(std::string_view text);

// The any-JSON form's reader: the text as one JSON value (the codec's
// "<reason> at line L column C" on failure).
Result<core::Value, std::string> read_json_answer(std::string_view text);

// The request of one attempt: the model (or empty), a system turn when a
// system prompt is given, the user turn "<prompt>\n\nRespond with valid JSON
// conforming to this schema:\n<schema>" or, once an attempt has failed,
// "<prompt>\n\nYour previous response failed to parse: <last error or
// "unknown parse error">\n\nRespond with ...", and seed 42.
llm::LlmRequest structured_attempt_request(const StructuredLlmInputs& inputs, std::string_view schema_text,
                                           bool retrying, const std::optional<std::string>& last_error);

// The request loop over a type-erased reader that keeps the record it read.
boost::asio::awaitable<Result<void, OrchestrationError>> structured_llm_request_erased(
    const StructuredLlmContext& context, const StructuredLlmInputs& inputs,
    const std::function<Result<void, std::string>(std::string_view)>& read);

// The record `read` gives for the first readable reply, or the error.
template <class T>
boost::asio::awaitable<Result<T, OrchestrationError>> structured_llm_request(const StructuredLlmContext& context,
                                                                             const StructuredLlmInputs& inputs,
                                                                             RecordReader<T> read) {
  std::optional<T> record;
  const std::function<Result<void, std::string>(std::string_view)> keep =
      [&record, read](std::string_view text) -> Result<void, std::string> {
    auto r = read(text);
    if (!r) return Err(std::move(r.error()));
    record.emplace(std::move(*r));
    return {};
  };
  auto done = co_await structured_llm_request_erased(context, inputs, keep);
  if (!done) co_return Err(std::move(done.error()));
  co_return std::move(*record);
}

}  // namespace quorvel::tamrix::executor
