/*
 * Converts chat and embedding records to Gemini JSON and reads the answers back. Requests are
 * built from the inside out: small helpers make a part or an entry, and the builders move it into
 * its parent. Answers are read by stepping down one level at a time, with a null pointer standing
 * for a missing or wrongly typed member until the end of the chain. For chat answers such a gap
 * means empty output, while the embedding reader turns a missing array into an error. No state is
 * kept between calls.
 */
#include "tamrix/llm/google_wire.hpp"

#include "common/log.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "tamrix/llm/wire_support.hpp"

namespace quorvel::tamrix::llm {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// The number given to Members matches the count of add calls that follow; keep the two in step
// when adding a member here or in the helpers below.
Value text_part(std::string_view text) {
  return wire::Members(1).add(wire::interned().text, Value(text)).object();
}

Value content_entry(const Value& role, Array parts) {
  const wire::Interned& k = wire::interned();
  return wire::Members(2).add(k.parts, Value(std::move(parts))).add(k.role, role).object();
}

// The text part comes first, then one functionCall part per recorded call in its order. Only the
// tool name and arguments are sent, not the call id, so the name is what ties a call to its result
// in function_entry.
Value model_entry(const ConversationTurn& turn) {
  const wire::Interned& k = wire::interned();
  Array parts;
  if (!turn.content.empty()) parts.push_back(text_part(turn.content));
  if (turn.tool_calls) {
    parts.reserve(parts.size() + turn.tool_calls->size());
    for (const ToolCallRecord& record : *turn.tool_calls) {
      Value call =
          wire::Members(2).add(k.args, record.request.arguments).add(k.name, Value(record.request.tool_name)).object();
      parts.push_back(wire::Members(1).add(k.function_call, std::move(call)).object());
    }
  }
  // A turn with neither text nor calls gets one empty text part, so the parts array of a model
  // entry is never empty.
  if (parts.empty()) parts.push_back(text_part(""));
  return content_entry(k.model, std::move(parts));
}

// All results of one tool turn share a single entry, one part per result. The result text is
// wrapped as {"content": text} because the response member is sent as an object, not as a bare
// string.
Value function_entry(const std::vector<ToolResult>& results) {
  const wire::Interned& k = wire::interned();
  Array parts;
  parts.reserve(results.size());
  for (const ToolResult& result : results) {
    Value response = wire::Members(1).add(k.content, Value(tool_result_text(result.content))).object();
    Value function_response =
        wire::Members(2).add(k.name, Value(result.tool_name)).add(k.response, std::move(response)).object();
    parts.push_back(wire::Members(1).add(k.function_response, std::move(function_response)).object());
  }
  return content_entry(k.function_role, std::move(parts));
}

// Takes the declaration out of the tool's OpenAI schema, whose "function" object holds the name,
// description and parameters, and drops the wrapper around it.
Value function_declaration(const ToolDef& tool) {
  const ValueMap schema = tool.to_openai_schema();
  const Value* function_value = schema.get("function");
  // This pointer and those taken from it below point into schema, so schema must live until their
  // values have been copied into out.
  const ValueMap* function = function_value == nullptr ? nullptr : function_value->as_object();
  ValueMap out;
  const Value* name = function == nullptr ? nullptr : function->get("name");
  // The name member is present even when the schema lacks one, then with a default Value;
  // description and parameters are simply left out when absent.
  out.insert("name", name != nullptr ? *name : Value());
  if (function != nullptr) {
    if (const Value* description = function->get("description")) out.insert("description", *description);
    if (const Value* parameters = function->get("parameters")) out.insert("parameters", *parameters);
  }
  return Value(std::move(out));
}

// `member` is the JSON name written to the config, while `field` is the request's own name for the
// setting, passed with the model to finite_sampling_value, as in "frequencyPenalty" and
// "frequency_penalty". When that call returns nothing, the member is left out.
void insert_sampling(ValueMap& config, std::string_view member, std::string_view field, const LlmRequest& request,
                     const std::optional<double>& value) {
  if (!value) return;
  if (auto number = finite_sampling_value(field, request.model, *value)) config.insert(member, std::move(*number));
}

// Reads the first part of the first candidate only, unlike parse_google_response, which joins the
// text of all parts. The result is a copy, so it may outlive the document.
std::optional<std::string> first_part_text(const Value& document) {
  const ValueMap* root = document.as_object();
  const Value* candidates = root == nullptr ? nullptr : root->get("candidates");
  const Array* list = candidates == nullptr ? nullptr : candidates->as_array();
  // The empty test has to come before front(), which is undefined on an empty array; the parts
  // list below needs the same guard.
  if (list == nullptr || list->empty()) return std::nullopt;
  const ValueMap* candidate = list->front().as_object();
  const Value* content = candidate == nullptr ? nullptr : candidate->get("content");
  const ValueMap* content_map = content == nullptr ? nullptr : content->as_object();
  const Value* parts = content_map == nullptr ? nullptr : content_map->get("parts");
  const Array* part_list = parts == nullptr ? nullptr : parts->as_array();
  if (part_list == nullptr || part_list->empty()) return std::nullopt;
  const ValueMap* part = part_list->front().as_object();
  const core::SharedText* text = part == nullptr ? nullptr : wire::string_member(*part, "text");
  if (text == nullptr) return std::nullopt;
  return text->str();
}

}  // namespace

core::ValueMap serialize_google_request(const LlmRequest& request) {
  ValueMap body;
  Array contents;
  contents.reserve(request.messages.size());
  for (const ConversationTurn& turn : request.messages) {
    switch (turn.role) {
      case MessageRole::System:
        // A System turn adds no entry to contents; system text reaches the body only through
        // request.system_prompt, as systemInstruction.
        break;
      case MessageRole::User:
        contents.push_back(content_entry(wire::interned().user, Array{text_part(turn.content)}));
        break;
      case MessageRole::Assistant:
        contents.push_back(model_entry(turn));
        break;
      case MessageRole::Tool:
        // A Tool turn without a result list adds no entry at all, whereas a present but empty list
        // gives an entry with empty parts.
        if (turn.tool_results) contents.push_back(function_entry(*turn.tool_results));
        break;
    }
  }
  body.insert("contents", Value(std::move(contents)));
  if (request.system_prompt) {
    // Built by hand and not with content_entry because the instruction carries no role.
    ValueMap instruction;
    instruction.insert("parts", Value(Array{text_part(*request.system_prompt)}));
    body.insert("systemInstruction", Value(std::move(instruction)));
  }

  ValueMap config;
  insert_sampling(config, "temperature", "temperature", request, request.temperature);
  if (request.max_tokens) config.insert("maxOutputTokens", Value(*request.max_tokens));
  if (request.top_k) config.insert("topK", Value(*request.top_k));
  if (request.seed) config.insert("seed", Value(*request.seed));
  insert_sampling(config, "frequencyPenalty", "frequency_penalty", request, request.frequency_penalty);
  insert_sampling(config, "presencePenalty", "presence_penalty", request, request.presence_penalty);
  if (request.n) config.insert("candidateCount", Value(*request.n));

  // An empty tool list counts as no tools: the response format then stays in force and no "tools"
  // member is written.
  const bool has_tools = request.tools && !request.tools->empty();
  if (has_tools && request.response_format) {
    common::log::warn(kGoogleTarget,
                      "Gemini: tools and response_format both present. Stripping response_format (Gemini 2.5 does "
                      "not support both). JSON output will be guided by system prompt instead.");
  } else if (request.response_format) {
    config.insert("responseMimeType", Value("application/json"));
    // Only the JsonSchema alternative has a schema to send; for other alternatives the MIME type
    // above is the whole setting.
    if (const auto* schema = std::get_if<ResponseFormat::JsonSchema>(&request.response_format->format)) {
      config.insert("responseSchema", schema->schema);
    }
  }
  // With no setting present the member is omitted and not sent as an empty object.
  if (!config.empty()) body.insert("generationConfig", Value(std::move(config)));
  if (has_tools) {
    Array declarations;
    declarations.reserve(request.tools->size());
    for (const ToolDef& tool : *request.tools) declarations.push_back(function_declaration(tool));
    // The declarations share one group, so two tools give a "tools" array with one element holding
    // two declarations.
    ValueMap group;
    group.insert("functionDeclarations", Value(std::move(declarations)));
    body.insert("tools", Value(Array{Value(std::move(group))}));
  }
  return body;
}

std::vector<ToolCallRequest> extract_google_function_calls(const core::Array& parts) {
  std::vector<ToolCallRequest> calls;
  // Each part is judged on its own: one that fails a test is skipped without affecting its
  // neighbours, and the remaining calls keep the order of the parts.
  for (const Value& part : parts) {
    const ValueMap* p = part.as_object();
    const Value* call = p == nullptr ? nullptr : p->get("functionCall");
    const ValueMap* c = call == nullptr ? nullptr : call->as_object();
    if (c == nullptr) continue;
    const core::SharedText* name = wire::string_member(*c, "name");
    // Only the presence of args is tested, not its type, so a call with {} is kept and one without
    // the member is skipped.
    const Value* args = c->get("args");
    if (name == nullptr || args == nullptr) continue;
    calls.push_back(ToolCallRequest{"fc_" + name->str(), name->str(), *args});
  }
  return calls;
}

Result<LlmResponse, AgentError> parse_google_response(std::string_view body) {
  QV_TRY_ASSIGN(Value root, wire::read_body(body));
  LlmResponse response;
  const ValueMap* map = root.as_object();
  // JSON that is not an object, such as [], gives a default response and not an error.
  if (map == nullptr) return response;
  const Value* candidates = map->get("candidates");
  const Array* list = candidates == nullptr ? nullptr : candidates->as_array();
  const ValueMap* candidate = list == nullptr || list->empty() ? nullptr : list->front().as_object();
  if (candidate != nullptr) {
    const Value* content = candidate->get("content");
    const ValueMap* content_map = content == nullptr ? nullptr : content->as_object();
    const Value* parts = content_map == nullptr ? nullptr : content_map->get("parts");
    if (const Array* part_list = parts == nullptr ? nullptr : parts->as_array()) {
      for (const Value& part : *part_list) {
        const ValueMap* p = part.as_object();
        const core::SharedText* text = p == nullptr ? nullptr : wire::string_member(*p, "text");
        // Text parts are joined without a separator, since a sentence may be split between them;
        // parts without text, such as function calls, add nothing here and are picked up after the
        // loop.
        if (text != nullptr) response.content.append(text->view());
      }
      response.tool_calls = extract_google_function_calls(*part_list);
    }
    const core::SharedText* finish = wire::string_member(*candidate, "finishReason");
    // MAX_TOKENS takes precedence over tool calls, which still stay in the response. For any other
    // or missing reason the calls decide: one call gives ToolCall even if the provider said
    // "STOP".
    if (finish != nullptr && finish->view() == "MAX_TOKENS") {
      response.finish_reason = FinishReason::MaxIterations;
    } else {
      response.finish_reason = response.tool_calls.empty() ? FinishReason::Stop : FinishReason::ToolCall;
    }
  }
  // Read outside the candidate branch, so an answer without candidates still reports its usage.
  response.usage.prompt_tokens = wire::token_count(body, *map, "usageMetadata", "promptTokenCount");
  response.usage.completion_tokens = wire::token_count(body, *map, "usageMetadata", "candidatesTokenCount");
  response.usage.total_tokens = wire::token_count(body, *map, "usageMetadata", "totalTokenCount");
  return response;
}

std::optional<std::string> google_stream_text_delta(std::string_view line) {
  constexpr std::string_view kPrefix = "data: ";
  // The blank belongs to the prefix, so `data:{}` and `event: x` both yield nothing.
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = common::trim_white_space(line.substr(kPrefix.size()));
  if (rest.empty()) return std::nullopt;
  auto document = core::json::read(rest);
  // A failed parse is not reported, so an end marker such as `data: [DONE]`, which is not JSON,
  // passes as a line without text.
  if (!document) return std::nullopt;
  return first_part_text(*document);
}

core::ValueMap google_embed_request_body(std::string_view model, const std::vector<std::string>& inputs,
                                         std::optional<std::uint32_t> output_dimensionality) {
  const std::string model_path = model.starts_with("models/") ? std::string(model) : "models/" + std::string(model);
  Array requests;
  requests.reserve(inputs.size());
  // One entry per input in input order, each repeating the model and the dimension; an empty input
  // list gives an empty "requests" array.
  for (const std::string& input : inputs) {
    ValueMap content;
    content.insert("parts", Value(Array{text_part(input)}));
    ValueMap entry;
    entry.insert("content", Value(std::move(content)));
    entry.insert("model", Value(model_path));
    if (output_dimensionality) entry.insert("outputDimensionality", Value(*output_dimensionality));
    requests.push_back(Value(std::move(entry)));
  }
  ValueMap body;
  body.insert("requests", Value(std::move(requests)));
  return body;
}

Result<std::vector<std::vector<double>>, AgentError> parse_google_embed_response(std::string_view body) {
  auto document = core::json::read(body);
  if (!document) return Err(AgentError::serialization("google embed: invalid JSON response: " + document.error().to_string()));
  const ValueMap* root = document->as_object();
  const Value* embeddings = root == nullptr ? nullptr : root->get("embeddings");
  const Array* list = embeddings == nullptr ? nullptr : embeddings->as_array();
  // A null list covers three cases: the root is not an object, the member is absent, or it is not
  // an array. An empty array passes and gives no vectors.
  if (list == nullptr) return Err(AgentError::serialization("google embed: missing 'embeddings' array in response"));
  std::vector<std::vector<double>> vectors;
  vectors.reserve(list->size());
  for (const Value& entry : *list) {
    const ValueMap* e = entry.as_object();
    const Value* values = e == nullptr ? nullptr : e->get("values");
    const Array* numbers = values == nullptr ? nullptr : values->as_array();
    // One bad entry fails the whole answer; skipping it would shift the later vectors against
    // their inputs.
    if (numbers == nullptr) {
      return Err(AgentError::serialization("google embed: missing 'values' array in embedding entry"));
    }
    std::vector<double> vector;
    vector.reserve(numbers->size());
    for (const Value& number : *numbers) {
      // Whole numbers and fractions are held as different kinds, so both are tested; with the
      // float test alone, [0, 0.5] would shrink to one number.
      if (const auto* i = number.as_integer()) {
        vector.push_back(static_cast<double>(*i));
      } else if (const auto* d = number.as_float()) {
        vector.push_back(*d);
      }
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

}  // namespace quorvel::tamrix::llm
