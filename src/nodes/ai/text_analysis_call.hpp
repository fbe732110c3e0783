// The one structured call that ClassificationNode, SentimentNode and
// SummarizationNode share: a system and a user turn demanding a JSON
// answer go to the model in one request (one attempt, no retry, no tools,
// always a temperature, no token limit but Anthropic's required 4096), the
// first text of the reply is the answer, and the JSON object is cut out of
// it and parsed. The error texts speak of "classification" whichever node
// runs the call.
//
// The wire formats, the key-header check and the request itself are the
// chat ones (chat_wire.hpp, provider_request.hpp). Stateless; safe from any
// thread, and concurrent calls share nothing but the HTTP client.
//
// The turn texts the three nodes build are an interface with the models:
// change them only on purpose, since tests hold them whole.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"
#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/chat_wire.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::ai {

inline constexpr std::int64_t kDefaultAnalysisTimeoutMs = 120000;

// The configuration every text-analysis node reads: `ungoverned` first
// (a non-boolean fails), `temperature` (a float only; anything else counts
// as absent), `timeout_ms` (an integer, default 120000; a negative one fails
// with InvalidInput "timeout_ms", "non-negative integer", the value).
struct AnalysisSettings {
  std::optional<bool> ungoverned;
  std::optional<double> temperature;
  std::chrono::milliseconds timeout{kDefaultAnalysisTimeoutMs};
};
Result<AnalysisSettings, core::NodeError> read_analysis_settings(const core::ValueMap& config);

// The chat request of one call: the turns, and the temperature or 0.0.
ChatRequest analysis_request(std::string model, std::vector<ChatMessage> messages, std::optional<double> temperature);

// The answer in a parsed reply body: the first text of the reply
// (Anthropic: content[0].text; Google: candidates[0].content.parts[0].text;
// the others: choices[0].message.content), when it is a non-empty string.
std::optional<std::string> analysis_answer_text(AiProvider provider, const core::Value& body);

// Sends the turns once through `client` and gives the answer text. Errors,
// all ExecutionFailed, in the order they are tested: "invalid API key
// header: ..." (nothing sent); "classification LLM API request failed: "
// and the transport error without the URL; "failed to read classification
// LLM API response: " and why; "classification LLM API returned error
// status <code> <reason>: " and the body's first 500 bytes; "classification
// LLM API returned invalid JSON: " and the parser's message;
// "classification LLM returned empty content. Full response: " and the
// body's first 500 bytes. Cancellation gives Cancelled.
boost::asio::awaitable<Result<std::string, core::NodeError>> call_classification_llm(
    net::HttpClient& client, std::optional<double> temperature, AiProvider provider, std::string_view api_key,
    std::string_view model, std::vector<ChatMessage> messages, std::chrono::milliseconds timeout);

// The text of the JSON object in an answer, not parsed: the trimmed answer
// whole when it starts with "{"; else the inside of the first fence tagged
// json, when closed; else the inside of the first fence past its tag line,
// when closed; else from the first "{" to the last "}". Else
// ExecutionFailed "could not extract JSON from classification response: "
// and the trimmed answer's first 500 bytes.
Result<std::string, core::NodeError> extract_classification_json(std::string_view answer);
// The same, as a view into `answer`.
Result<std::string_view, core::NodeError> extract_json_view(std::string_view answer);

// Extraction and parse of an answer: the parse failure reads "failed to
// parse <what> response as JSON: <parser message>. Response: " and the
// whole answer's first 500 bytes, the parse error as source.
Result<core::Value, core::NodeError> parse_analysis_answer(std::string_view answer, std::string_view what);

// Everything one node run needs before it builds its turns: the gate has
// passed and the model, provider and key are resolved.
struct AnalysisTarget {
  std::string model;
  AiProvider provider = AiProvider::OpenAI;
  std::string api_key;
};
// `resolve_model` (DEFAULT_LLM_MODEL), `detect_provider`, the provider's key.
Result<AnalysisTarget, core::NodeError> resolve_analysis_target(const core::ValueMap& inputs);

// The required `text` input: MissingInput "text" when absent or not a
// string; InvalidInput "text", "non-empty string", "empty string" when empty.
Result<std::string, core::NodeError> required_analysis_text(const core::ValueMap& inputs);

// The call on the HTTP client of the io_context the run executes on, then
// the extraction and parse (parse_analysis_answer with `what`).
boost::asio::awaitable<Result<core::Value, core::NodeError>> ask_for_json(const AnalysisTarget& target,
                                                                          std::vector<ChatMessage> messages,
                                                                          const AnalysisSettings& settings,
                                                                          std::string_view what);

// The `model` and `provider` outputs every analysis type ends with.
void insert_target_outputs(core::ValueMap& out, const AnalysisTarget& target);

// Readers of answer members: a number as a float (integers converted);
// a member of an object answer (nullptr when the answer is no object or
// lacks it). The string elements of an array: string_elements.
std::optional<double> json_number(const core::Value* value) noexcept;
const core::Value* answer_member(const core::Value& answer, std::string_view key) noexcept;

// The words of `text`: the pieces between runs of Unicode white space.
std::int64_t count_words(std::string_view text);

}  // namespace quorvel::nodes::ai
