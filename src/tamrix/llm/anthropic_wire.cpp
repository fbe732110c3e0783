/*
 * Turns an LlmRequest into the JSON body of Anthropic's Messages API, and response text back into
 * an LlmResponse. The request body is filled in a fixed order: messages, system text and tools
 * come before the response format, which extends them, and the tool choice comes last because the
 * format may already have set it. The host variant adjusts the finished body. On the way back,
 * content blocks of an unexpected shape are skipped rather than failing the whole response.
 */
#include "tamrix/llm/anthropic_wire.hpp"

#include "core/value/json.hpp"
#include "tamrix/llm/wire_support.hpp"

namespace quorvel::tamrix::llm {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// Used when the request sets no limit, because the Messages API requires max_tokens in the body.
constexpr std::uint32_t kDefaultMaxTokens = 1024;
constexpr std::string_view kJsonInstruction = "You must respond with valid JSON.";

Value text_block(std::string_view text) {
  const wire::Interned& k = wire::interned();
  return wire::Members(2).add(k.text, Value(text)).add(k.type, k.text_type).object();
}

// Text goes before the calls, and empty text gets no block: content "Checking" with two calls
// gives one text block and two tool_use blocks.
Value assistant_entry(const ConversationTurn& turn) {
  const wire::Interned& k = wire::interned();
  Array blocks;
  if (!turn.content.empty()) blocks.push_back(text_block(turn.content));
  if (turn.tool_calls) {
    blocks.reserve(blocks.size() + turn.tool_calls->size());
    for (const ToolCallRecord& record : *turn.tool_calls) {
      blocks.push_back(wire::Members(4)
                           .add(k.id, Value(record.request.id))
                           .add(k.input, record.request.arguments)
                           .add(k.name, Value(record.request.tool_name))
                           .add(k.type, k.tool_use_type)
                           .object());
    }
  }
  // A turn with neither text nor calls still yields a message, with the interned empty_text as
  // content instead of an empty array.
  return wire::Members(2)
      .add(k.content, blocks.empty() ? k.empty_text : Value(std::move(blocks)))
      .add(k.role, k.assistant)
      .object();
}

// The results of one Tool turn share a single message under the user role, since the API has no
// tool role. The tool_use_id ties each block to its call.
Value tool_entry(const std::vector<ToolResult>& results) {
  const wire::Interned& k = wire::interned();
  Array blocks;
  blocks.reserve(results.size());
  for (const ToolResult& result : results) {
    blocks.push_back(wire::Members(4)
                         .add(k.content, Value(tool_result_text(result.content)))
                         .add(k.is_error, Value(result.is_error))
                         .add(k.tool_use_id, Value(result.call_id))
                         .add(k.type, k.tool_result_type)
                         .object());
  }
  return wire::Members(2).add(k.content, Value(std::move(blocks))).add(k.role, k.user).object();
}

// Starts from the tool's OpenAI form and moves the function's parameters to input_schema. If that
// form holds no function object, the lookups miss and the tool gets default values for name and
// description and an empty object schema.
Value anthropic_tool(const ToolDef& tool) {
  const ValueMap schema = tool.to_openai_schema();
  const Value* function_value = schema.get("function");
  static const ValueMap kEmpty;
  const ValueMap& function = function_value != nullptr && function_value->as_object() != nullptr
                                 ? *function_value->as_object()
                                 : kEmpty;
  ValueMap out;
  const Value* name = function.get("name");
  const Value* description = function.get("description");
  const Value* parameters = function.get("parameters");
  out.insert("name", name != nullptr ? *name : Value());
  out.insert("description", description != nullptr ? *description : Value());
  if (parameters != nullptr) {
    out.insert("input_schema", *parameters);
  } else {
    ValueMap empty_schema;
    empty_schema.insert("properties", Value(ValueMap{}));
    empty_schema.insert("type", Value("object"));
    out.insert("input_schema", Value(std::move(empty_schema)));
  }
  return Value(std::move(out));
}

// The body's "system" text joined with `addition` by a blank line, or the
// addition alone when there is none.
void join_system(ValueMap& body, std::string_view addition) {
  // The joined text is complete before the insert, because existing points into the body that the
  // insert changes.
  std::string text;
  if (const auto* existing = wire::string_member(body, "system"); existing != nullptr && !existing->empty()) {
    text.append(existing->view()).append("\n\n");
  }
  text.append(addition);
  body.insert("system", Value(std::move(text)));
}

void apply_response_format(ValueMap& body, const ResponseFormat& format) {
  const auto* schema = std::get_if<ResponseFormat::JsonSchema>(&format.format);
  if (schema == nullptr) {
    join_system(body, kJsonInstruction);
    return;
  }
  // A strict schema becomes the input schema of a tool that tool_choice forces the model to call.
  // The structured output therefore arrives as a tool call, and parse_anthropic_response puts it
  // in tool_calls, not in content.
  if (schema->strict) {
    ValueMap tool;
    tool.insert("description", Value("Output structured data as " + schema->name));
    tool.insert("input_schema", schema->schema);
    tool.insert("name", Value(schema->name));
    // The caller's tools stay, with the schema tool after them; this relies on the body's tools
    // being inserted before this function runs.
    Value* tools = body.get("tools");
    if (tools != nullptr && tools->as_array() != nullptr) {
      tools->as_array()->push_back(Value(std::move(tool)));
    } else {
      body.insert("tools", Value(Array{Value(std::move(tool))}));
    }
    ValueMap choice;
    choice.insert("name", Value(schema->name));
    choice.insert("type", Value("tool"));
    body.insert("tool_choice", Value(std::move(choice)));
    return;
  }
  std::string instruction = "You must respond with valid JSON matching the schema for `" + schema->name + "`:\n";
  core::json::write(instruction, schema->schema);
  join_system(body, instruction);
}

Value tool_choice_value(const ToolChoice& choice) {
  ValueMap out;
  if (const auto* f = std::get_if<ToolChoice::Function>(&choice.choice)) {
    out.insert("name", Value(f->name));
    out.insert("type", Value("tool"));
  } else if (std::holds_alternative<ToolChoice::Auto>(choice.choice)) {
    out.insert("type", Value("auto"));
  } else if (std::holds_alternative<ToolChoice::None>(choice.choice)) {
    out.insert("type", Value("none"));
  } else {
    // Takes whatever is not Function, Auto or None, so an alternative added to ToolChoice would be
    // sent as "any" without a compile error.
    out.insert("type", Value("any"));
  }
  return Value(std::move(out));
}

}  // namespace

core::ValueMap serialize_anthropic_request(const LlmRequest& request) {
  ValueMap body;
  body.insert("model", Value(request.model));
  Array messages;
  messages.reserve(request.messages.size());
  for (const ConversationTurn& turn : request.messages) {
    switch (turn.role) {
      case MessageRole::System:
        break;
      case MessageRole::User: {
        const wire::Interned& k = wire::interned();
        messages.push_back(wire::Members(2).add(k.content, Value(turn.content)).add(k.role, k.user).object());
        break;
      }
      case MessageRole::Assistant:
        messages.push_back(assistant_entry(turn));
        break;
      case MessageRole::Tool:
        if (turn.tool_results) messages.push_back(tool_entry(*turn.tool_results));
        break;
    }
  }
  body.insert("messages", Value(std::move(messages)));
  body.insert("max_tokens", Value(request.max_tokens.value_or(kDefaultMaxTokens)));
  if (request.system_prompt) body.insert("system", Value(*request.system_prompt));
  if (request.temperature) {
    if (auto t = finite_sampling_value("temperature", request.model, *request.temperature)) {
      body.insert("temperature", std::move(*t));
    }
  }
  if (request.top_k) body.insert("top_k", Value(*request.top_k));
  if (request.tools && !request.tools->empty()) {
    Array tools;
    tools.reserve(request.tools->size());
    for (const ToolDef& tool : *request.tools) tools.push_back(anthropic_tool(tool));
    body.insert("tools", Value(std::move(tools)));
  }
  if (request.response_format) apply_response_format(body, *request.response_format);
  // A tool_choice set by a strict response format wins; replacing it with the caller's choice
  // could let the model skip the schema tool.
  if (request.tool_choice && !body.contains("tool_choice")) {
    body.insert("tool_choice", tool_choice_value(*request.tool_choice));
  }
  return body;
}

core::ValueMap serialize_anthropic_request_for_host(const LlmRequest& request, AnthropicHost host) {
  ValueMap body = serialize_anthropic_request(request);
  if (host == AnthropicHost::Direct) return body;
  // Bedrock and Vertex name the model in the request URL, so the body drops it and carries a
  // version string instead.
  body.erase("model");
  body.insert("anthropic_version", Value(host == AnthropicHost::Bedrock ? "bedrock-2023-05-31" : "vertex-2023-10-16"));
  return body;
}

// Keeps document order. A tool_use block without a string id, a string name or an input is skipped
// alone, and a document without a content array gives an empty list. The input's type is not
// checked.
std::vector<ToolCallRequest> extract_anthropic_tool_calls(const core::Value& document) {
  std::vector<ToolCallRequest> calls;
  const ValueMap* root = document.as_object();
  const Value* content = root == nullptr ? nullptr : root->get("content");
  const Array* blocks = content == nullptr ? nullptr : content->as_array();
  if (blocks == nullptr) return calls;
  for (const Value& block : *blocks) {
    const ValueMap* b = block.as_object();
    if (b == nullptr) continue;
    const core::SharedText* type = wire::string_member(*b, "type");
    if (type == nullptr || type->view() != "tool_use") continue;
    const core::SharedText* id = wire::string_member(*b, "id");
    const core::SharedText* name = wire::string_member(*b, "name");
    const Value* input = b->get("input");
    if (id == nullptr || name == nullptr || input == nullptr) continue;
    calls.push_back(ToolCallRequest{id->str(), name->str(), *input});
  }
  return calls;
}

Result<LlmResponse, AgentError> parse_anthropic_response(std::string_view body) {
  QV_TRY_ASSIGN(Value root, wire::read_body(body));
  LlmResponse response;
  const ValueMap* map = root.as_object();
  // Valid JSON whose root is not an object is no error: it gives the response as
  // default-constructed.
  if (map == nullptr) return response;
  const Value* content = map->get("content");
  if (const Array* blocks = content == nullptr ? nullptr : content->as_array()) {
    for (const Value& block : *blocks) {
      const ValueMap* b = block.as_object();
      if (b == nullptr) continue;
      const core::SharedText* type = wire::string_member(*b, "type");
      const core::SharedText* text = wire::string_member(*b, "text");
      // Text blocks join with nothing between them, so "Hel" and "lo" give "Hello".
      if (type != nullptr && type->view() == "text" && text != nullptr) response.content.append(text->view());
    }
  }
  response.tool_calls = extract_anthropic_tool_calls(root);
  const core::SharedText* stop = wire::string_member(*map, "stop_reason");
  const std::string_view reason = stop == nullptr ? std::string_view("end_turn") : stop->view();
  // The order settles mixed cases: max_tokens wins even when calls were extracted, while end_turn
  // with one extracted call still gives ToolCall. A missing stop_reason counts as end_turn.
  if (reason == "max_tokens") {
    response.finish_reason = FinishReason::MaxIterations;
  } else if (reason == "tool_use" || !response.tool_calls.empty()) {
    response.finish_reason = FinishReason::ToolCall;
  } else {
    response.finish_reason = FinishReason::Stop;
  }
  response.usage.prompt_tokens = wire::token_count(body, *map, "usage", "input_tokens");
  response.usage.completion_tokens = wire::token_count(body, *map, "usage", "output_tokens");
  // Two counts near 2^64 cannot be sent by a real provider; saturate rather than wrap.
  const std::uint64_t sum = response.usage.prompt_tokens + response.usage.completion_tokens;
  // Unsigned addition wraps, so a sum below one operand means overflow: 2^64 - 1 plus 2 wraps to
  // 1, and the total becomes UINT64_MAX.
  response.usage.total_tokens = sum < response.usage.prompt_tokens ? UINT64_MAX : sum;
  return response;
}

}  // namespace quorvel::tamrix::llm
