// What the AI node family shares: the provider table (host, base path and
// model-name prefixes of each provider), model resolution, provider
// detection, the governance gate every AI node passes before it calls out,
// the chat records and their value forms, token-usage parsing and tool
// definitions.
//
// Every AI node calls a provider's public HTTPS API itself; the base URLs
// are fixed here and nothing in a node's configuration or inputs changes
// them. Stateless: the environment (model variables, the posture) is read
// on every call. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"
#include "nodes/support/provider_helpers.hpp"

namespace quorvel::nodes::ai {

inline constexpr std::string_view kCategory = "ai";

// The provider's public API host, e.g. "api.openai.com".
std::string_view provider_host(AiProvider provider) noexcept;
// "https://" + host + base path: "/v1" for all but Google ("/v1beta") and
// DeepSeek (the host alone).
std::string provider_base_url(AiProvider provider);

// The model of an execution: the `model` input when it is a non-empty
// string, else the variable `variable` when set, valid UTF-8 and not empty;
// else ExecutionFailed "no model specified: provide 'model' input or set
// <variable> in .env".
Result<std::string, core::NodeError> resolve_model(const core::ValueMap& inputs, const char* variable);
// The lenient form: a string `model` input even when empty, else the
// variable even when empty; else the same error.
Result<std::string, core::NodeError> resolve_model_lenient(const core::ValueMap& inputs, const char* variable);

// The provider of `model` by the first matching prefix of the lower-cased
// name (gpt-, o1-, o3-, o4-, claude-, gemini-, mistral-, mixtral-, command-,
// deepseek-); else InvalidInput("model", "model name with recognized prefix
// (...)", the name as given).
Result<AiProvider, core::NodeError> detect_provider(std::string_view model);

// The refusal text of the gate, naming `type_name`.
std::string governance_refusal(std::string_view type_name);
// The gate: passes when `ungoverned` is true or the governance_required
// posture is off; else ExecutionFailed with governance_refusal(type_name).
Result<void, core::NodeError> governance_gate(std::optional<bool> ungoverned, std::string_view type_name);

// The description of every AI node's `ungoverned` input.
inline constexpr std::string_view kUngovernedDescription =
    "Build-time-only opt-out from the governance_required posture. Read from the node's config at construction; "
    "a value arriving at runtime (workflow input or upstream output) is IGNORED and cannot disable the gate.";

// One conversation turn.
struct ChatMessage {
  std::string role;
  std::string content;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
// One tool call requested by a model; `arguments` is JSON text.
struct ToolCall {
  std::string id;
  std::string function_name;
  std::string arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
using Usage = TokenUsage;

// {role, content}
core::Value chat_message_value(const ChatMessage& message);
// {id, function_name, arguments}
core::Value tool_call_value(const ToolCall& call);

// A signed 64-bit count from a JSON member: integers in range as they are;
// anything else (a float, a larger integer, another type) gives 0.
std::int64_t json_count(const core::Value* member) noexcept;

// Usage from an OpenAI-style object {prompt_tokens, completion_tokens,
// total_tokens}; each member read by json_count, the total as sent. A value
// that is not an object gives all zeros.
Usage parse_usage(const core::Value& json);

// The tool definition {type: "function", function: {name, description,
// parameters}} of one element of a tools input: an object with a string
// `name`; `description` a string or ""; `parameters` as a JSON document or
// {}. Any other element gives nothing.
std::optional<core::Value> openai_tool_from_value(const core::Value& element);

// Walking a parsed reply: the member `key` of an object, the first element
// of a non-empty array; nullptr when `v` is nullptr or of another kind, so
// steps chain without checks between them.
const core::Value* reply_member(const core::Value* v, std::string_view key) noexcept;
const core::Value* reply_first_element(const core::Value* v) noexcept;

// Where a provider puts the first text of a chat reply: content[0].text
// (Anthropic), candidates[0].content.parts[0].text (Google),
// choices[0].message.content (the others); nullptr where the path breaks.
// The value is not checked to be a string.
const core::Value* reply_first_text(AiProvider provider, const core::Value& body) noexcept;

// The text of a string value, else `fallback` (also for nullptr).
std::string string_value_or(const core::Value* v, std::string_view fallback);

}  // namespace quorvel::nodes::ai
