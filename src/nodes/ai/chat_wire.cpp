/*
 * Translates one provider-neutral ChatRequest into an HTTP request, and a parsed JSON reply back
 * into an LlmReply. build_chat_request and parse_chat_reply both choose the format through
 * format_of, so a request and its reply always use the same one for a given provider. The body
 * builders differ mainly in where system messages go and in which options are left out. The
 * readers fail only when the outer structure is missing; absent inner fields get defaults. Nothing
 * is sent or stored here.
 */
#include "nodes/ai/chat_wire.hpp"

#include <limits>

#include "core/value/json.hpp"
#include "net/url.hpp"

namespace quorvel::nodes::ai {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

enum class Format { OpenAi, Anthropic, Google };

// Providers without a format of their own fall to the OpenAI one, so a newly added provider is
// treated as OpenAI-style until it gets a case here.
Format format_of(AiProvider provider) {
  switch (provider) {
    case AiProvider::Anthropic: return Format::Anthropic;
    case AiProvider::Google: return Format::Google;
    default: return Format::OpenAi;
  }
}

// Joins the system messages in order with a newline between them: "a" and "b" give "a\nb". `any`
// tells callers whether there was one at all, which the text cannot, since a single empty system
// message also gives "".
std::string system_text(const std::vector<ChatMessage>& messages, bool& any) {
  std::string out;
  any = false;
  for (const ChatMessage& m : messages) {
    if (m.role != "system") continue;
    if (any) out += '\n';
    out += m.content;
    any = true;
  }
  return out;
}

core::NodeError failed(std::string message) { return core::NodeError::execution_failed(std::move(message)); }

// Gives nullptr both when `v` is not an object and when the key is absent, so the readers need no
// separate type check before each lookup.
const Value* member(const Value& v, std::string_view key) {
  const ValueMap* m = v.as_object();
  return m != nullptr ? m->get(key) : nullptr;
}

const core::SharedText* string_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m != nullptr ? m->as_string() : nullptr;
}

// Clamps instead of overflowing, which would be undefined behaviour for signed integers. Overflow
// needs two operands of the same sign, so the sign of `b` alone picks the limit: the maximum plus
// 1 stays the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

// System messages stay in the list here, unlike in the other two formats. Unset options are left
// out of the body, so the provider's own defaults apply.
Value openai_chat_body(const ChatRequest& request) {
  ValueMap body;
  body.insert("model", Value(request.model));
  Array messages;
  messages.reserve(request.messages.size());
  for (const ChatMessage& m : request.messages) messages.push_back(chat_message_value(m));
  body.insert("messages", Value(std::move(messages)));
  if (!request.tools.empty()) body.insert("tools", Value(Array(request.tools)));
  if (request.temperature) body.insert("temperature", Value(*request.temperature));
  if (request.max_tokens) body.insert("max_tokens", Value(*request.max_tokens));
  return Value(std::move(body));
}

std::optional<Value> anthropic_message_value(const ChatMessage& message) {
  if (message.role == "system") return std::nullopt;
  return chat_message_value(message);
}

std::optional<Value> google_content_value(const ChatMessage& message) {
  if (message.role == "system") return std::nullopt;
  ValueMap part;
  part.insert("text", Value(message.content));
  ValueMap content;
  // Google calls the assistant's side "model"; every other role that gets this far is sent as
  // "user".
  content.insert("role", Value(message.role == "assistant" ? "model" : "user"));
  content.insert("parts", Value(Array{Value(std::move(part))}));
  return Value(std::move(content));
}

// Unwraps the nested `function` object into Anthropic's flat form, where the parameter schema is
// called input_schema.
std::optional<Value> anthropic_tool_from_openai(const Value& tool) {
  const Value* function = member(tool, "function");
  if (function == nullptr) return std::nullopt;
  const Value* name = member(*function, "name");
  if (name == nullptr || name->as_string() == nullptr) return std::nullopt;
  ValueMap out;
  out.insert("name", *name);
  const auto* description = string_member(*function, "description");
  out.insert("description", description != nullptr ? Value(*description) : Value(""));
  if (const Value* parameters = member(*function, "parameters")) {
    out.insert("input_schema", *parameters);
  } else {
    // Anthropic requires an input_schema, so a tool without parameters gets the minimal one,
    // {"type": "object"}.
    out.insert("input_schema", Value(ValueMap{{"type", Value("object")}}));
  }
  return Value(std::move(out));
}

Value anthropic_messages_body(const ChatRequest& request) {
  ValueMap body;
  body.insert("model", Value(request.model));
  Array messages;
  for (const ChatMessage& m : request.messages) {
    // System messages yield nothing here; their text goes into the top-level `system` member
    // below.
    if (auto v = anthropic_message_value(m)) messages.push_back(std::move(*v));
  }
  body.insert("messages", Value(std::move(messages)));
  // Anthropic requires max_tokens, so this format alone sends a value, 4096, when the request sets
  // none.
  body.insert("max_tokens", Value(request.max_tokens.value_or(4096)));
  bool any_system = false;
  std::string system = system_text(request.messages, any_system);
  // Tests the flag, not the text, so the member is left out only when there was no system message.
  if (any_system) body.insert("system", Value(system));
  if (!request.tools.empty()) {
    Array tools;
    for (const Value& t : request.tools) {
      if (auto v = anthropic_tool_from_openai(t)) tools.push_back(std::move(*v));
    }
    body.insert("tools", Value(std::move(tools)));
  }
  if (request.temperature) body.insert("temperature", Value(*request.temperature));
  return Value(std::move(body));
}

Value google_generate_body(const ChatRequest& request) {
  ValueMap body;
  Array contents;
  for (const ChatMessage& m : request.messages) {
    if (auto v = google_content_value(m)) contents.push_back(std::move(*v));
  }
  body.insert("contents", Value(std::move(contents)));
  bool any_system = false;
  std::string system = system_text(request.messages, any_system);
  if (any_system) {
    ValueMap part;
    part.insert("text", Value(system));
    ValueMap instruction;
    instruction.insert("parts", Value(Array{Value(std::move(part))}));
    body.insert("systemInstruction", Value(std::move(instruction)));
  }
  // Google takes the sampling options in a nested object. It is filled first and added only if an
  // option was set, so no empty generationConfig is sent.
  ValueMap config;
  if (request.temperature) config.insert("temperature", Value(*request.temperature));
  if (request.max_tokens) config.insert("maxOutputTokens", Value(*request.max_tokens));
  if (!config.empty()) body.insert("generationConfig", Value(std::move(config)));
  return Value(std::move(body));
}

// The id and the name are essential, and an element without them is dropped. Missing arguments
// become "{}", so `arguments` still holds JSON text.
std::optional<ToolCall> openai_tool_call_from_value(const Value& element) {
  const auto* id = string_member(element, "id");
  const Value* function = member(element, "function");
  if (id == nullptr || function == nullptr || function->as_object() == nullptr) return std::nullopt;
  const auto* name = string_member(*function, "name");
  if (name == nullptr) return std::nullopt;
  const auto* arguments = string_member(*function, "arguments");
  return ToolCall{id->str(), name->str(), arguments != nullptr ? arguments->str() : std::string("{}")};
}

Result<LlmReply, core::NodeError> parse_openai_reply(const Value& body) {
  const Value* choices = member(body, "choices");
  if (choices == nullptr || choices->as_array() == nullptr) {
    return Err(failed("OpenAI response missing 'choices' array: " + core::json::write(body)));
  }
  const Array& list = *choices->as_array();
  if (list.empty()) return Err(failed("OpenAI response has empty 'choices' array"));
  // Only the first choice is read; any further ones are ignored.
  const Value& choice = list[0];
  const Value* message = member(choice, "message");
  if (message == nullptr) return Err(failed("OpenAI response choice missing 'message'"));
  LlmReply reply;
  // A reply that only calls tools commonly has null content; the text then stays empty and this is
  // not an error.
  if (const auto* content = string_member(*message, "content")) reply.text = content->str();
  const auto* finish = string_member(choice, "finish_reason");
  reply.finish_reason = finish != nullptr ? finish->str() : std::string("stop");
  if (const Value* calls = member(*message, "tool_calls"); calls != nullptr && calls->as_array() != nullptr) {
    for (const Value& c : *calls->as_array()) {
      // An unreadable call is skipped without failing the reply or losing the other calls.
      if (auto call = openai_tool_call_from_value(c)) reply.tool_calls.push_back(std::move(*call));
    }
  }
  if (const Value* usage = member(body, "usage")) reply.usage = parse_usage(*usage);
  return reply;
}

// Walks the content blocks once, gathering text and tool calls side by side. An empty content
// array is accepted and gives empty text, while the other two readers refuse an empty outer list.
Result<LlmReply, core::NodeError> parse_anthropic_reply(const Value& body) {
  const Value* content = member(body, "content");
  if (content == nullptr || content->as_array() == nullptr) {
    return Err(failed("Anthropic response missing 'content' array: " + core::json::write(body)));
  }
  LlmReply reply;
  for (const Value& block : *content->as_array()) {
    if (block.as_object() == nullptr) continue;
    const auto* type = string_member(block, "type");
    // A block without a string type is read as text; blocks of other kinds match neither branch
    // and are passed over.
    const std::string_view kind = type != nullptr ? type->view() : std::string_view("text");
    if (kind == "text") {
      if (const auto* text = string_member(block, "text")) {
        // The newline is added only after text already gathered: "a" and "b" give "a\nb", while ""
        // and "b" give just "b".
        if (!reply.text.empty()) reply.text += '\n';
        reply.text += text->view();
      }
    } else if (kind == "tool_use") {
      const auto* id = string_member(block, "id");
      const auto* name = string_member(block, "name");
      if (id != nullptr && name != nullptr) {
        // Anthropic sends the input as a JSON value, not as text. Writing it back as JSON gives
        // `arguments` the same form as in OpenAI-style calls.
        const Value* input = member(block, "input");
        reply.tool_calls.push_back(
            ToolCall{id->str(), name->str(), input != nullptr ? core::json::write(*input) : std::string("{}")});
      }
    }
  }
  const auto* stop = string_member(body, "stop_reason");
  reply.finish_reason = stop != nullptr ? stop->str() : std::string("end_turn");
  if (const Value* usage = member(body, "usage"); usage != nullptr && usage->as_object() != nullptr) {
    reply.usage.prompt_tokens = json_count(member(*usage, "input_tokens"));
    reply.usage.completion_tokens = json_count(member(*usage, "output_tokens"));
    // The total is computed here from the two counts: 12 in and 30 out give 42. The counts come
    // from the reply and may be any 64-bit value, hence the saturating addition.
    reply.usage.total_tokens = saturating_add(reply.usage.prompt_tokens, reply.usage.completion_tokens);
  }
  return reply;
}

Result<LlmReply, core::NodeError> parse_google_reply(const Value& body) {
  const Value* candidates = member(body, "candidates");
  if (candidates == nullptr || candidates->as_array() == nullptr) {
    return Err(failed("Google response missing 'candidates' array: " + core::json::write(body)));
  }
  const Array& list = *candidates->as_array();
  if (list.empty()) return Err(failed("Google response has empty 'candidates' array"));
  const Value& candidate = list[0];
  LlmReply reply;
  // A candidate may come without content, for instance when generation was blocked. The text is
  // then empty and finish_reason carries the cause.
  if (const Value* content = member(candidate, "content")) {
    if (const Value* parts = member(*content, "parts"); parts != nullptr && parts->as_array() != nullptr) {
      for (const Value& part : *parts->as_array()) {
        // Parts are joined without a separator, unlike Anthropic's blocks: "Hel" and "lo" give
        // "Hello". Parts without string text add nothing.
        if (const auto* text = string_member(part, "text")) reply.text += text->view();
      }
    }
  }
  const auto* finish = string_member(candidate, "finishReason");
  reply.finish_reason = finish != nullptr ? finish->str() : std::string("STOP");
  if (const Value* usage = member(body, "usageMetadata"); usage != nullptr && usage->as_object() != nullptr) {
    reply.usage.prompt_tokens = json_count(member(*usage, "promptTokenCount"));
    reply.usage.completion_tokens = json_count(member(*usage, "candidatesTokenCount"));
    // Taken as sent, not summed, so it can differ from the two counts above.
    reply.usage.total_tokens = json_count(member(*usage, "totalTokenCount"));
  }
  return reply;
}

// Each case sets URL, authentication and body together. The key goes into a header for two of the
// formats and into the URL for Google, so only that case sets url_has_key.
ChatHttpRequest build_chat_request(AiProvider provider, const ChatRequest& request, std::string_view api_key) {
  ChatHttpRequest out;
  const std::string base = provider_base_url(provider);
  switch (format_of(provider)) {
    case Format::OpenAi:
      out.url = base + "/chat/completions";
      out.headers.emplace_back("Authorization", "Bearer " + std::string(api_key));
      out.body = core::json::write(openai_chat_body(request));
      break;
    case Format::Anthropic:
      out.url = base + "/messages";
      out.headers.emplace_back("x-api-key", std::string(api_key));
      // Anthropic requires this header; it fixes the API version whose message format the builder
      // and reader here follow.
      out.headers.emplace_back("anthropic-version", "2023-06-01");
      out.body = core::json::write(anthropic_messages_body(request));
      break;
    case Format::Google:
      // Encoded, so a model name or key holding '/', '?', '#' or '&' cannot
      // change which resource is asked or what the query says.
      out.url = base + "/models/" + net::encode_path_segment(request.model) +
                ":generateContent?key=" + net::encode_query_value(api_key);
      out.url_has_key = true;
      out.body = core::json::write(google_generate_body(request));
      break;
  }
  return out;
}

// Expects the body of a successful reply: an error body lacks the expected array and would be
// reported as a malformed response.
Result<LlmReply, core::NodeError> parse_chat_reply(AiProvider provider, const Value& body) {
  switch (format_of(provider)) {
    case Format::Anthropic: return parse_anthropic_reply(body);
    case Format::Google: return parse_google_reply(body);
    default: return parse_openai_reply(body);
  }
}

}  // namespace quorvel::nodes::ai
