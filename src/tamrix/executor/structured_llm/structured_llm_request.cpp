/*
 * Asks an LLM for JSON of a given shape and keeps asking while the reply cannot be read. The
 * schema is rendered once; each attempt then builds a new request from the inputs and the previous
 * failure text, passes the gate, awaits the client and hands the unfenced body to the caller's
 * reader. The reader keeps the record itself, so success here carries no value.
 */
#include "tamrix/executor/structured_llm/structured_llm_request.hpp"

#include <chrono>

#include "common/time/utc_date_time.hpp"
#include "core/value/json.hpp"
#include "tamrix/executor/structured_llm/code_fences.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::executor {

namespace {

constexpr std::string_view kSchemaLead = "\n\nRespond with valid JSON conforming to this schema:\n";

llm::ConversationTurn turn(llm::MessageRole role, std::string content) {
  llm::ConversationTurn t;
  t.role = role;
  t.content = std::move(content);
  t.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return t;
}

}  // namespace

Result<core::Value, std::string> read_json_answer(std::string_view text) {
  auto v = core::json::read(text);
  if (!v) return Err(v.error().to_string());
  return std::move(*v);
}

llm::LlmRequest structured_attempt_request(const StructuredLlmInputs& inputs, std::string_view schema_text,
                                           bool retrying, const std::optional<std::string>& last_error) {
  llm::LlmRequest request;
  request.model = inputs.model.value_or(std::string());
  if (inputs.system_prompt) request.messages.push_back(turn(llm::MessageRole::System, *inputs.system_prompt));
  std::string user = inputs.prompt;
  // The request loop sets `last_error` before every retry, so the fallback text serves only
  // callers that pass `retrying` without an error.
  if (retrying) {
    user += "\n\nYour previous response failed to parse: ";
    user += last_error ? std::string_view(*last_error) : std::string_view("unknown parse error");
  }
  user += kSchemaLead;
  user += schema_text;
  request.messages.push_back(turn(llm::MessageRole::User, std::move(user)));
  request.seed = kStructuredSeed;
  return request;
}

boost::asio::awaitable<Result<void, OrchestrationError>> structured_llm_request_erased(
    const StructuredLlmContext& context, const StructuredLlmInputs& inputs,
    const std::function<Result<void, std::string>(std::string_view)>& read) {
  // The pretty writer has no failing input (non-finite floats are written
  // as null), so the schema text always exists.
  std::string schema_text;
  core::json::PrettyWriter(schema_text).value(inputs.response_schema);

  std::optional<std::string> last_error;
  // An absent model and an empty one look the same to the gate: both give an effect without a
  // target.
  const OutboundEffect effect{
      OutboundEffectKind::LlmCall,
      inputs.model && !inputs.model->empty() ? std::optional<std::string>(*inputs.model) : std::nullopt};
  // The 64-bit counter matters: a 32-bit one could never exceed a `max_retries` of 4294967295 and
  // would wrap round forever.
  for (std::uint64_t attempt = 0; attempt <= inputs.max_retries; ++attempt) {
    const llm::LlmRequest request = structured_attempt_request(inputs, schema_text, attempt > 0, last_error);
    // Asked again on every attempt, so a retry can be denied after an earlier attempt was allowed.
    if (auto allowed = adjudicate(context.interceptor, effect); !allowed) {
      co_return Err(OrchestrationError::governance_violation(allowed.error().to_string()));
    }
    if (!context.client) co_return Err(OrchestrationError::internal("structured request without an LLM client"));
    auto reply = co_await context.client->complete(request);
    if (!reply) co_return Err(OrchestrationError::llm_call_failed(reply.error().to_string()));
    const std::string body = strip_code_fences(reply->content);
    // The reader sees a view into `body`, which dies with this iteration; a record must not keep
    // pointers into it.
    auto parsed = read(body);
    if (parsed) co_return Result<void, OrchestrationError>{};
    last_error = "attempt " + std::to_string(attempt + 1) + ": parse error: " + parsed.error();
  }
  co_return Err(OrchestrationError::structured_output_parse(inputs.max_retries,
                                                            last_error.value_or(std::string("unknown error"))));
}

}  // namespace quorvel::tamrix::executor
