/*
 * Holds the provider-neutral groundwork for AI nodes: choosing a model and its provider, gating
 * direct calls, and converting between values and the providers' JSON shapes. A model name leads
 * by its prefix to a provider, which in turn selects the host, the base URL and the path to the
 * text in a reply. Choosing a model or provider and passing the gate can fail with a node error,
 * whereas the reply readers tolerate absent or mistyped members and yield null, zero or a
 * fallback. The functions keep no state of their own, though model choice may read the
 * environment.
 */
#include "nodes/ai/ai_frame.hpp"

#include <array>

#include "common/governance_posture.hpp"
#include "core/value/json.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::ai {

namespace {

struct ProviderRow {
  std::string_view host;
  std::string_view base_path;
};

// Indexed by the numeric value of AiProvider, so the rows must stay in the order of the
// enumerators. A swapped pair would still compile and send requests to the wrong host.
constexpr std::array<ProviderRow, kAiProviderCount> kProviders = {{
    {"api.openai.com", "/v1"},
    {"api.anthropic.com", "/v1"},
    {"generativelanguage.googleapis.com", "/v1beta"},
    {"api.mistral.ai", "/v1"},
    {"api.cohere.ai", "/v1"},
    {"api.deepseek.com", ""},
}};

struct PrefixRow {
  std::string_view prefix;
  AiProvider provider;
};

// Searched from the top, first match wins. No prefix here begins another, so the order does not
// matter yet; a longer, more specific prefix would have to go before the shorter one.
constexpr PrefixRow kPrefixes[] = {
    {"gpt-", AiProvider::OpenAI},      {"o1-", AiProvider::OpenAI},        {"o3-", AiProvider::OpenAI},
    {"o4-", AiProvider::OpenAI},       {"claude-", AiProvider::Anthropic}, {"gemini-", AiProvider::Google},
    {"mistral-", AiProvider::Mistral}, {"mixtral-", AiProvider::Mistral},  {"command-", AiProvider::Cohere},
    {"deepseek-", AiProvider::DeepSeek},
};

// Written out by hand for the error text, so a change to kPrefixes has to be repeated here.
constexpr std::string_view kPrefixList =
    "model name with recognized prefix (gpt-, o1-, o3-, o4-, claude-, gemini-, mistral-, mixtral-, command-, "
    "deepseek-)";

core::NodeError no_model(const char* variable) {
  return core::NodeError::execution_failed("no model specified: provide 'model' input or set " +
                                           std::string(variable) + " in .env");
}

}  // namespace


// The index is unchecked, so the provider must be a real enumerator. The view refers to static
// storage and stays valid.
std::string_view provider_host(AiProvider provider) noexcept {
  return kProviders[static_cast<std::size_t>(provider)].host;
}

std::string provider_base_url(AiProvider provider) {
  const ProviderRow& row = kProviders[static_cast<std::size_t>(provider)];
  std::string url = "https://";
  url += row.host;
  url += row.base_path;
  return url;
}

// The input comes first, then the environment variable. An empty string counts as unset in both
// places, so a successful result is never empty.
Result<std::string, core::NodeError> resolve_model(const core::ValueMap& inputs, const char* variable) {
  if (const core::Value* v = inputs.get("model")) {
    if (const auto* s = v->as_string(); s != nullptr && !s->empty()) return s->str();
  }
  if (auto value = env_text(variable); value && !value->empty()) return std::move(*value);
  return Err(no_model(variable));
}

// Accepts empty strings, unlike resolve_model. With an input of "" and the variable set to
// "gpt-x", this returns "" where resolve_model returns "gpt-x". An input that is not a string
// still falls through to the variable.
Result<std::string, core::NodeError> resolve_model_lenient(const core::ValueMap& inputs, const char* variable) {
  if (const core::Value* v = inputs.get("model")) {
    if (const auto* s = v->as_string()) return s->str();
  }
  if (auto value = env_text(variable)) return std::move(*value);
  return Err(no_model(variable));
}

// Matches on a lower-cased copy, so "GPT-4" gives OpenAI, while "gpt4" fails for lack of the
// hyphen. The error quotes the name as the caller wrote it.
Result<AiProvider, core::NodeError> detect_provider(std::string_view model) {
  const std::string lower = unicode_lower(model);
  for (const PrefixRow& row : kPrefixes) {
    if (lower.starts_with(row.prefix)) return row.provider;
  }
  return Err(core::NodeError::invalid_input("model", std::string(kPrefixList), std::string(model)));
}

std::string governance_refusal(std::string_view type_name) {
  std::string out =
      "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED\n"
      "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
      "allowed. ";
  out += "Remedies for the ";
  out += type_name;
  out +=
      " node, whose direct model egress this posture gates:\n"
      "(1) make the model call through a governed surface \u2014 a Tamrix Agent or LlmClient\n"
      "carrying the (governance, role_address) pair \u2014 instead of the raw AI node; or\n"
      "(2) set \"ungoverned\": true in the node's build-time config to opt this\n"
      "latency/cost-sensitive path out of governance.";
  return out;
}

// An explicit true passes before the posture is even consulted; unset and false are treated alike.
// Under an active posture the refusal names the node type.
Result<void, core::NodeError> governance_gate(std::optional<bool> ungoverned, std::string_view type_name) {
  if (ungoverned.value_or(false)) return {};
  if (!common::governance_required()) return {};
  return Err(core::NodeError::execution_failed(governance_refusal(type_name)));
}

core::Value chat_message_value(const ChatMessage& message) {
  core::ValueMap out;
  out.insert("role", core::Value(message.role));
  out.insert("content", core::Value(message.content));
  return core::Value(std::move(out));
}

core::Value tool_call_value(const ToolCall& call) {
  core::ValueMap out;
  out.insert("id", core::Value(call.id));
  out.insert("function_name", core::Value(call.function_name));
  out.insert("arguments", core::Value(call.arguments));
  return core::Value(std::move(out));
}

// An absent count and one that is not an integer both read as 0, so a string "12" gives 0.
std::int64_t json_count(const core::Value* member) noexcept {
  if (member == nullptr) return 0;
  const std::int64_t* i = member->as_integer();
  return i != nullptr ? *i : 0;
}

// Each count is read on its own and the total is not derived: a body with only prompt_tokens of 7
// gives 7, 0 and 0. Anything but an object gives a default Usage.
Usage parse_usage(const core::Value& json) {
  const core::ValueMap* m = json.as_object();
  if (m == nullptr) return {};
  return Usage{json_count(m->get("prompt_tokens")), json_count(m->get("completion_tokens")),
               json_count(m->get("total_tokens"))};
}

// Wraps a flat tool description in the nested "function" form. Only a string name is mandatory,
// and without one the result is nullopt, not an error. A missing or mistyped description becomes
// "", and missing parameters become an empty object.
std::optional<core::Value> openai_tool_from_value(const core::Value& element) {
  const core::ValueMap* m = element.as_object();
  if (m == nullptr) return std::nullopt;
  const core::Value* name = m->get("name");
  if (name == nullptr || name->as_string() == nullptr) return std::nullopt;
  core::ValueMap function;
  function.insert("name", *name);
  const core::Value* description = m->get("description");
  function.insert("description", description != nullptr && description->as_string() != nullptr ? *description
                                                                                             : core::Value(""));
  const core::Value* parameters = m->get("parameters");
  function.insert("parameters", parameters != nullptr ? core::json::to_document(*parameters)
                                                      : core::Value(core::ValueMap()));
  core::ValueMap tool;
  tool.insert("type", core::Value("function"));
  tool.insert("function", core::Value(std::move(function)));
  return core::Value(std::move(tool));
}

// Accepts null and returns null for anything but an object, so lookups can be nested without
// checks between the steps. The result points into v and lives no longer than it does.
const core::Value* reply_member(const core::Value* v, std::string_view key) noexcept {
  if (v == nullptr) return nullptr;
  const core::ValueMap* m = v->as_object();
  return m != nullptr ? m->get(key) : nullptr;
}

const core::Value* reply_first_element(const core::Value* v) noexcept {
  if (v == nullptr) return nullptr;
  const core::Array* a = v->as_array();
  return a != nullptr && !a->empty() ? &(*a)[0] : nullptr;
}

// Follows the provider's reply layout to its first text, taking only element 0 of each array.
// Providers without a case of their own use the choices, message, content path. The result may be
// null or something other than a string, which string_value_or copes with, and it points into
// body.
const core::Value* reply_first_text(AiProvider provider, const core::Value& body) noexcept {
  switch (provider) {
    case AiProvider::Anthropic: return reply_member(reply_first_element(reply_member(&body, "content")), "text");
    case AiProvider::Google: {
      const core::Value* content = reply_member(reply_first_element(reply_member(&body, "candidates")), "content");
      return reply_member(reply_first_element(reply_member(content, "parts")), "text");
    }
    default:
      return reply_member(reply_member(reply_first_element(reply_member(&body, "choices")), "message"), "content");
  }
}

// An empty string counts as a value and is returned; the fallback covers only null and other
// types.
std::string string_value_or(const core::Value* v, std::string_view fallback) {
  return v != nullptr && v->as_string() != nullptr ? v->as_string()->str() : std::string(fallback);
}

}  // namespace quorvel::nodes::ai
