/*
 * Translates an LlmRequest into the JSON body of an OpenAI-style chat completion and reads the
 * reply back into an LlmResponse. serialize_openai_for_client decides from the client and the
 * model name how the request is to be treated, and serialize_openai_request builds the body from
 * that. serialize_ollama_request takes the same body and rewrites the tool-call arguments in it.
 * The functions keep no state between calls, so a body depends only on what is passed in.
 */
#include "tamrix/llm/openai_wire.hpp"

#include "core/value/json.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/wire_support.hpp"

namespace quorvel::tamrix::llm {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using deployment::ReasoningMode;

Value message(const Value& role, std::string_view content) {
  const wire::Interned& k = wire::interned();
  return wire::Members(2).add(k.content, Value(content)).add(k.role, role).object();
}

// The arguments travel as JSON text inside a string, not as a nested object: {"x":1} is sent as
// "{\"x\":1}". parse_openai_response expects the same form in replies, and
// serialize_ollama_request undoes it.
Value assistant_tool_call(const ToolCallRequest& call) {
  const wire::Interned& k = wire::interned();
  Value function =
      wire::Members(2).add(k.arguments, Value(core::json::write(call.arguments))).add(k.name, Value(call.tool_name)).object();
  return wire::Members(3).add(k.function, std::move(function)).add(k.id, Value(call.id)).add(k.type, k.function_role).object();
}

Array messages_of(const LlmRequest& request) {
  const wire::Interned& k = wire::interned();
  Array messages;
  // The reservation is only an estimate, since a Tool turn yields one message per result: a system
  // prompt, a user turn and a Tool turn with two results reserve 3 places and fill 4.
  messages.reserve(request.messages.size() + (request.system_prompt ? 1 : 0));
  if (request.system_prompt) messages.push_back(message(k.system, *request.system_prompt));
  for (const ConversationTurn& turn : request.messages) {
    switch (turn.role) {
      case MessageRole::System:
        messages.push_back(message(k.system, turn.content));
        break;
      case MessageRole::User:
        messages.push_back(message(k.user, turn.content));
        break;
      case MessageRole::Assistant: {
        wire::Members entry(3);
        // Three is the most members an assistant message has here; "tool_calls" is added only when
        // the turn carries calls.
        entry.add(k.content, Value(turn.content)).add(k.role, k.assistant);
        if (turn.tool_calls) {
          Array calls;
          calls.reserve(turn.tool_calls->size());
          for (const ToolCallRecord& record : *turn.tool_calls) calls.push_back(assistant_tool_call(record.request));
          entry.add(k.tool_calls, Value(std::move(calls)));
        }
        messages.push_back(entry.object());
        break;
      }
      case MessageRole::Tool:
        // A Tool turn without results adds no message, and its own content is not sent in either
        // case. The break leaves the switch, so the loop goes on with the next turn.
        if (!turn.tool_results) break;
        for (const ToolResult& result : *turn.tool_results) {
          messages.push_back(wire::Members(3)
                                 .add(k.content, Value(tool_result_text(result.content)))
                                 .add(k.role, k.tool)
                                 .add(k.tool_call_id, Value(result.call_id))
                                 .object());
        }
        break;
    }
  }
  return messages;
}

// The plain choices become bare strings, while a named function becomes
// {"function":{"name":"f"},"type":"function"}. The visitor has no catch-all, so a new alternative
// does not compile until it is handled here.
Value tool_choice_value(const ToolChoice& choice) {
  struct Visitor {
    Value operator()(const ToolChoice::Auto&) const { return Value("auto"); }
    Value operator()(const ToolChoice::None&) const { return Value("none"); }
    Value operator()(const ToolChoice::Required&) const { return Value("required"); }
    Value operator()(const ToolChoice::Function& f) const {
      ValueMap function;
      function.insert("name", Value(f.name));
      ValueMap out;
      out.insert("function", Value(std::move(function)));
      out.insert("type", Value("function"));
      return Value(std::move(out));
    }
  };
  return std::visit(Visitor{}, choice.choice);
}

Value response_format_value(const ResponseFormat& format) {
  ValueMap out;
  if (const auto* schema = std::get_if<ResponseFormat::JsonSchema>(&format.format)) {
    ValueMap inner;
    inner.insert("name", Value(schema->name));
    inner.insert("schema", schema->schema);
    inner.insert("strict", Value(schema->strict));
    out.insert("json_schema", Value(std::move(inner)));
    out.insert("type", Value("json_schema"));
  } else {
    out.insert("type", Value("json_object"));
  }
  return Value(std::move(out));
}

void insert_sampling(ValueMap& body, std::string_view field, const LlmRequest& request,
                     const std::optional<double>& value) {
  // An unset value leaves the field out of the body rather than sending null or zero, and so does
  // a value for which finite_sampling_value gives no number.
  if (!value) return;
  if (auto number = finite_sampling_value(field, request.model, *value)) body.insert(field, std::move(*number));
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

// Matches a family name alone or followed by a dash: "o1" and "o3-mini" pass, "o10" and "my-o1" do
// not. The size test must come before model[2] is read.
bool is_o_series_model(std::string_view model) noexcept {
  for (const std::string_view family : {"o1", "o3", "o4"}) {
    if (model == family) return true;
    if (model.size() > 2 && model.starts_with(family) && model[2] == '-') return true;
  }
  return false;
}

// Looks for the family anywhere in the name, for names that carry a prefix. The gpt-5 test comes
// first and wins: "gpt-5-o3" gives {false, true}, although its segment "o3" alone would give
// {true, true}.
OpenAiModelClass classify_openai_model_substring(std::string_view model) noexcept {
  if (model.find("gpt-5") != std::string_view::npos || model.find("gpt5") != std::string_view::npos) {
    return {false, true};
  }
  std::size_t start = 0;
  // The bound is inclusive so that an empty name or a trailing separator gives one empty segment,
  // which substr allows at the end. The last segment sets end to the size, and start then passes
  // it and stops the loop.
  while (start <= model.size()) {
    std::size_t end = model.find_first_of("-._", start);
    if (end == std::string_view::npos) end = model.size();
    const std::string_view segment = model.substr(start, end - start);
    if (segment.size() >= 2 && segment[0] == 'o' && (segment[1] == '1' || segment[1] == '3' || segment[1] == '4')) {
      // A digit after the family means another number, so "o10" is refused while "o3mini" is
      // accepted. "foo1" fails earlier, since a segment must begin with the "o".
      if (segment.size() == 2 || !is_digit(segment[2])) return {true, true};
    }
    start = end + 1;
  }
  return {false, false};
}

core::ValueMap serialize_openai_request(const LlmRequest& request, ReasoningMode mode, bool use_max_completion_tokens) {
  ValueMap body;
  body.insert("model", Value(request.model));
  body.insert("messages", Value(messages_of(request)));
  // Auto is settled from the model name before anything depends on the mode. The caller's
  // use_max_completion_tokens is ignored in this mode: for names outside the o series it is
  // overwritten, so "gpt-5-mini" gets max_completion_tokens and "gpt-4" gets max_tokens.
  if (mode == ReasoningMode::Auto) {
    if (is_o_series_model(request.model)) {
      mode = ReasoningMode::Yes;
    } else {
      use_max_completion_tokens = request.model.starts_with("gpt-5");
      mode = ReasoningMode::No;
    }
  }
  if (mode == ReasoningMode::Yes) {
    if (request.max_tokens) body.insert("max_completion_tokens", Value(*request.max_tokens));
    // For a reasoning model the body ends here with the model, the messages and the token limit;
    // tools, sampling values, response format and the other options below are not sent.
    return body;
  }
  insert_sampling(body, "temperature", request, request.temperature);
  if (request.max_tokens) {
    body.insert(use_max_completion_tokens ? "max_completion_tokens" : "max_tokens", Value(*request.max_tokens));
  }
  if (request.tools && !request.tools->empty()) {
    Array tools;
    tools.reserve(request.tools->size());
    for (const ToolDef& tool : *request.tools) tools.push_back(Value(tool.to_openai_schema()));
    body.insert("tools", Value(std::move(tools)));
  }
  if (request.response_format) body.insert("response_format", response_format_value(*request.response_format));
  if (request.seed) body.insert("seed", Value(*request.seed));
  if (request.logit_bias) {
    ValueMap bias;
    for (const auto& [token, weight] : *request.logit_bias) bias.insert(token, Value(weight));
    body.insert("logit_bias", Value(std::move(bias)));
  }
  insert_sampling(body, "frequency_penalty", request, request.frequency_penalty);
  insert_sampling(body, "presence_penalty", request, request.presence_penalty);
  if (request.n) body.insert("n", Value(*request.n));
  if (request.tool_choice) body.insert("tool_choice", tool_choice_value(*request.tool_choice));
  return body;
}

core::ValueMap serialize_ollama_request(const LlmRequest& request) {
  ValueMap body = serialize_openai_request(request, ReasoningMode::Auto, false);
  Value* messages = body.get("messages");
  Array* list = messages == nullptr ? nullptr : messages->as_array();
  if (list == nullptr) return body;
  for (Value& entry : *list) {
    ValueMap* m = entry.as_object();
    Value* calls = m == nullptr ? nullptr : m->get("tool_calls");
    Array* call_list = calls == nullptr ? nullptr : calls->as_array();
    if (call_list == nullptr) continue;
    for (Value& call : *call_list) {
      ValueMap* c = call.as_object();
      Value* function = c == nullptr ? nullptr : c->get("function");
      ValueMap* f = function == nullptr ? nullptr : function->as_object();
      Value* arguments = f == nullptr ? nullptr : f->get("arguments");
      const core::SharedText* text = arguments == nullptr ? nullptr : arguments->as_string();
      if (text == nullptr) continue;
      // The text is parsed completely before the assignment replaces the string that `text` points
      // into, so `text` must not be used afterwards. Arguments that do not parse stay a string.
      if (auto parsed = core::json::read(text->view())) *arguments = std::move(parsed).value();
    }
  }
  return body;
}

core::ValueMap serialize_openai_for_client(const LlmClient& client, const LlmRequest& request) {
  // With `api_key_header` set, the family is searched for inside the name and the mode is fixed
  // here; otherwise Auto looks only at its start. For "prod-o3-mini" the first way gives a
  // reasoning request, the second an ordinary one with max_tokens.
  if (client.api_key_header) {
    const OpenAiModelClass cls = classify_openai_model_substring(request.model);
    return serialize_openai_request(request, cls.reasoning ? ReasoningMode::Yes : ReasoningMode::No,
                                    cls.use_max_completion_tokens);
  }
  return serialize_openai_request(request, ReasoningMode::Auto, false);
}

Result<LlmResponse, AgentError> parse_openai_response(std::string_view body) {
  QV_TRY_ASSIGN(Value root, wire::read_body(body));
  const ValueMap* map = root.as_object();
  const Value* choices = map == nullptr ? nullptr : map->get("choices");
  const Array* choice_list = choices == nullptr ? nullptr : choices->as_array();
  const ValueMap* choice = choice_list == nullptr || choice_list->empty() ? nullptr : choice_list->front().as_object();
  // A root that is not an object also ends here, because the lookups above pass null along; this
  // is what makes dereferencing `map` for the token counts below valid. Only the first choice is
  // read, even if the request asked for several.
  if (choice == nullptr) return Err(AgentError::serialization("missing choices[0] in OpenAI response"));
  const Value* message_value = choice->get("message");
  if (message_value == nullptr) return Err(AgentError::serialization("missing message in OpenAI choice"));
  static const ValueMap kEmpty;
  // A message that is present but not an object, such as null, is read as an empty one and gives
  // empty content and no calls. kEmpty is static so that the reference stays valid.
  const ValueMap& message_map = message_value->as_object() != nullptr ? *message_value->as_object() : kEmpty;

  LlmResponse response;
  if (const auto* content = wire::string_member(message_map, "content")) response.content = content->str();
  const Value* calls = message_map.get("tool_calls");
  if (const Array* call_list = calls == nullptr ? nullptr : calls->as_array()) {
    for (const Value& call : *call_list) {
      const ValueMap* c = call.as_object();
      if (c == nullptr) continue;
      const core::SharedText* id = wire::string_member(*c, "id");
      const Value* function = c->get("function");
      const ValueMap* f = function == nullptr ? nullptr : function->as_object();
      // An incomplete call is skipped on its own, as is one whose arguments are not a string of
      // valid JSON; the calls around it are kept and the reply still succeeds.
      if (id == nullptr || f == nullptr) continue;
      const core::SharedText* name = wire::string_member(*f, "name");
      const core::SharedText* arguments = wire::string_member(*f, "arguments");
      if (name == nullptr || arguments == nullptr) continue;
      auto parsed = core::json::read(arguments->view());
      if (!parsed) continue;
      response.tool_calls.push_back(ToolCallRequest{id->str(), name->str(), std::move(parsed).value()});
    }
  }
  const core::SharedText* finish = wire::string_member(*choice, "finish_reason");
  // The order matters: a reply cut off by length is reported as such even when it holds calls.
  // After that, calls that were read outweigh the stated reason, so "stop" with one call gives
  // ToolCall.
  if (finish != nullptr && finish->view() == "length") {
    response.finish_reason = FinishReason::MaxIterations;
  } else if ((finish != nullptr && finish->view() == "tool_calls") || !response.tool_calls.empty()) {
    response.finish_reason = FinishReason::ToolCall;
  } else {
    response.finish_reason = FinishReason::Stop;
  }
  response.usage.prompt_tokens = wire::token_count(body, *map, "usage", "prompt_tokens");
  response.usage.completion_tokens = wire::token_count(body, *map, "usage", "completion_tokens");
  response.usage.total_tokens = wire::token_count(body, *map, "usage", "total_tokens");
  return response;
}

}  // namespace quorvel::tamrix::llm
