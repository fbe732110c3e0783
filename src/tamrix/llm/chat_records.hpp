// The provider-neutral records of one chat call: the request every wire
// format translates into its body, and the response every parser gives
// back. Plain values: they own their texts and lists and are copied freely;
// no builder or parser keeps a reference to them after it returns.
//
// Rules every wire format keeps: bodies are core::Value maps, written by
// core's codec in ascending key order without white space; the three float
// sampling fields go through finite_sampling_value, so a NaN or infinite
// value is dropped with a warning rather than sent; a tool result's content
// goes out by tool_result_text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "tamrix/tool/tool_def.hpp"

namespace quorvel::tamrix::llm {

// Target of the sampling-finiteness warning.
inline constexpr std::string_view kSamplingFinitenessTarget = "quorvel_tamrix::llm::sampling_finiteness";

enum class MessageRole : std::uint8_t { System, User, Assistant, Tool };
// "system", "user", "assistant", "tool".
std::string_view message_role_text(MessageRole role) noexcept;
// The role of one of those texts; nothing for any other.
std::optional<MessageRole> parse_message_role(std::string_view text) noexcept;

// One tool call asked for by the model; `arguments` is already parsed.
struct ToolCallRequest {
  std::string id;
  std::string tool_name;
  core::Value arguments;
  friend bool operator==(const ToolCallRequest&, const ToolCallRequest&) = default;
};

// The outcome of one tool call.
struct ToolResult {
  std::string call_id;
  std::string tool_name;
  core::Value content;
  bool is_error = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// A tool call with its outcome once the tool has run; builders read only
// `request`.
struct ToolCallRecord {
  ToolCallRequest request;
  std::optional<ToolResult> result;
  friend bool operator==(const ToolCallRecord&, const ToolCallRecord&) = default;
};

struct ConversationTurn {
  MessageRole role = MessageRole::User;
  std::string content;
  // Absent and present-but-empty differ (the OpenAI body sends [] for the
  // latter).
  std::optional<std::vector<ToolCallRecord>> tool_calls;
  std::optional<std::vector<ToolResult>> tool_results;
  // No wire format sends it.
  common::time::UtcDateTime timestamp;
  friend bool operator==(const ConversationTurn&, const ConversationTurn&) = default;
};

struct ToolChoice {
  struct Auto {};
  struct None {};
  struct Required {};
  struct Function {
    std::string name;
  };
  std::variant<Auto, None, Required, Function> choice;
};

struct ResponseFormat {
  struct JsonObject {};
  struct JsonSchema {
    std::string name;
    core::Value schema;
    bool strict = false;
  };
  std::variant<JsonObject, JsonSchema> format;
};

struct LlmRequest {
  std::string model;
  std::vector<ConversationTurn> messages;
  std::optional<std::string> system_prompt;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> top_k;
  std::optional<std::uint32_t> n;
  std::optional<std::int64_t> seed;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<std::map<std::string, std::int32_t, std::less<>>> logit_bias;
  std::optional<std::vector<ToolDef>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<ResponseFormat> response_format;
  // Direct road only: replaces the client's key / base URL for the call.
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
};

enum class FinishReason : std::uint8_t { Continue, Stop, ToolCall, MaxIterations };
// "continue", "stop", "tool_call", "max_iterations".
std::string_view finish_reason_text(FinishReason reason) noexcept;

struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct LlmResponse {
  std::string content;
  std::vector<ToolCallRequest> tool_calls;
  TokenUsage usage;
  FinishReason finish_reason = FinishReason::Stop;
  friend bool operator==(const LlmResponse&, const LlmResponse&) = default;
};

// `value` as a JSON number when finite. A NaN or infinite value gives
// nothing, so the caller leaves the member out, and a WARN event
// "tamrix.llm.non_finite_sampling_field_dropped" (target
// kSamplingFinitenessTarget) with fields `field`, `model` and `value`.
std::optional<core::Value> finite_sampling_value(std::string_view field, std::string_view model, double value);

// A tool result's content as sent: a string's own text (no quotes), any
// other value its compact JSON text.
std::string tool_result_text(const core::Value& content);

}  // namespace quorvel::tamrix::llm
