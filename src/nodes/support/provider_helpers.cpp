/*
 * Looks up fixed per-provider tables and turns configuration, environment variables and token
 * counts into results or values. The enum value is the index into both tables, so the key search
 * and its error text draw on the same provider. The search reads the environment through env_text
 * and fails only after every variable of that provider has been tried.
 */
#include "nodes/support/provider_helpers.hpp"

#include <array>

#include "nodes/support/text_support.hpp"

namespace quorvel::nodes {

namespace {

// Entries stand in enumerator order because provider_name indexes with the enum value; a new
// provider needs its entry at the same position here and in kKeys.
constexpr std::array<std::string_view, kAiProviderCount> kNames = {"OpenAI",  "Anthropic", "Google",
                                                                   "Mistral", "Cohere",    "DeepSeek"};

constexpr std::string_view kOpenAiKeys[] = {"OPENAI_API_KEY"};
constexpr std::string_view kAnthropicKeys[] = {"ANTHROPIC_API_KEY"};
constexpr std::string_view kGoogleKeys[] = {"GOOGLE_API_KEY", "GEMINI_API_KEY"};
constexpr std::string_view kMistralKeys[] = {"MISTRAL_API_KEY"};
constexpr std::string_view kCohereKeys[] = {"COHERE_API_KEY"};
constexpr std::string_view kDeepSeekKeys[] = {"DEEPSEEK_API_KEY"};

// The spans point at constant arrays of static storage, so those handed out stay valid for the
// whole run.
constexpr std::array<std::span<const std::string_view>, kAiProviderCount> kKeys = {
    kOpenAiKeys, kAnthropicKeys, kGoogleKeys, kMistralKeys, kCohereKeys, kDeepSeekKeys};

// The configuration reader's words for the value kinds.
std::string_view config_type_name(const core::Value& v) noexcept {
  switch (v.kind()) {
    case core::ValueKind::Null: return "null";
    case core::ValueKind::Bool: return "boolean";
    case core::ValueKind::Integer: return "integer";
    case core::ValueKind::Float: return "float";
    case core::ValueKind::String: return "string";
    case core::ValueKind::Bytes: return "bytes";
    case core::ValueKind::Array: return "array";
    case core::ValueKind::Object: return "object";
  }
  return "unknown";
}

}  // namespace

std::string_view provider_name(AiProvider provider) noexcept { return kNames[static_cast<std::size_t>(provider)]; }

std::span<const std::string_view> provider_key_variables(AiProvider provider) noexcept {
  return kKeys[static_cast<std::size_t>(provider)];
}

Result<std::optional<bool>, core::NodeError> read_ungoverned_flag(const core::ValueMap& config) {
  const core::Value* v = config.get("ungoverned");
  // An absent key is a success holding an empty optional, which lets a caller tell it from an
  // explicit false.
  if (v == nullptr) return std::optional<bool>();
  if (const bool* b = v->as_bool()) return std::optional<bool>(*b);
  return Err(core::NodeError::invalid_input("ungoverned", std::string(kUngovernedExpected),
                                            std::string(config_type_name(*v))));
}

Result<std::string, core::NodeError> resolve_provider_api_key(AiProvider provider) {
  const auto variables = provider_key_variables(provider);
  for (std::string_view variable : variables) {
    auto value = env_text(std::string(variable).c_str());
    // An empty value counts as unset: with GOOGLE_API_KEY empty and GEMINI_API_KEY holding text,
    // the second one is used.
    if (value && !value->empty()) return std::move(*value);
  }
  std::string names;
  for (std::string_view variable : variables) {
    // For Google this builds "GOOGLE_API_KEY or GEMINI_API_KEY"; a single variable gets no
    // separator.
    if (!names.empty()) names += " or ";
    names += variable;
  }
  return Err(core::NodeError::execution_failed("API key not found for provider " +
                                               std::string(provider_name(provider)) + ": set " + names + " in .env"));
}

// The total is copied as given, not summed from the other two counts.
core::Value token_usage_value(const TokenUsage& usage) {
  core::ValueMap out;
  out.insert("prompt_tokens", core::Value(usage.prompt_tokens));
  out.insert("completion_tokens", core::Value(usage.completion_tokens));
  out.insert("total_tokens", core::Value(usage.total_tokens));
  return core::Value(std::move(out));
}

}  // namespace quorvel::nodes
