// The three chat wire formats of the AI nodes: OpenAI-style chat completions
// (OpenAI, Mistral, Cohere, DeepSeek), Anthropic messages and Google
// generateContent. For each: the request (URL, headers, JSON body) and the
// reading of a successful reply into an LlmReply. Status handling and
// retries belong to the caller.
//
// Bodies are engine Values in their JSON-document form (written with the
// engine's codec; member order carries no meaning). Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "nodes/ai/ai_frame.hpp"

namespace quorvel::nodes::ai {

// What one chat request carries, whatever the provider.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  // Tool definitions in OpenAI form (openai_tool_from_value).
  std::vector<core::Value> tools;
  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
};

// A successful reply, read.
struct LlmReply {
  std::string text;
  std::string finish_reason;
  std::vector<ToolCall> tool_calls;
  Usage usage;
};

// Bodies.
core::Value openai_chat_body(const ChatRequest& request);
core::Value anthropic_messages_body(const ChatRequest& request);
core::Value google_generate_body(const ChatRequest& request);

// One message in the provider's form; nothing for a "system" message.
std::optional<core::Value> anthropic_message_value(const ChatMessage& message);
std::optional<core::Value> google_content_value(const ChatMessage& message);
// {name, description, input_schema} from an OpenAI tool definition; nothing
// without a string function.name.
std::optional<core::Value> anthropic_tool_from_openai(const core::Value& tool);
// One element of an OpenAI-style tool_calls array; nothing without a string
// id and a function with a string name.
std::optional<ToolCall> openai_tool_call_from_value(const core::Value& element);

// Reply readers; errors are ExecutionFailed with the body written back as
// JSON where the text says so.
Result<LlmReply, core::NodeError> parse_openai_reply(const core::Value& body);
Result<LlmReply, core::NodeError> parse_anthropic_reply(const core::Value& body);
Result<LlmReply, core::NodeError> parse_google_reply(const core::Value& body);

// One request on the wire.
struct ChatHttpRequest {
  std::string url;
  // The authentication headers (none for Google); the body goes as
  // application/json.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // JSON text
  // Whether `url` carries the API key (Google): such a URL never goes into
  // a message or a log line.
  bool url_has_key = false;
};

// The request for `provider`. The Google URL carries the model name as a
// percent-encoded path segment and the key as a percent-encoded query value.
ChatHttpRequest build_chat_request(AiProvider provider, const ChatRequest& request, std::string_view api_key);

// The reply reader of `provider`'s wire format.
Result<LlmReply, core::NodeError> parse_chat_reply(AiProvider provider, const core::Value& body);

}  // namespace quorvel::nodes::ai
