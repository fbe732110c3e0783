// Configuration and credential helpers shared by the AI node family: the
// build-time `ungoverned` opt-out, the providers' API keys in the process
// environment, and the value form of token usage.
//
// Stateless; the environment is read on every call, so a variable set after
// start-up is seen by the next call. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes {

// The model providers the AI nodes address; the order is each one's index.
enum class AiProvider : std::uint8_t { OpenAI, Anthropic, Google, Mistral, Cohere, DeepSeek };
inline constexpr std::size_t kAiProviderCount = 6;

// "OpenAI", "Anthropic", "Google", "Mistral", "Cohere", "DeepSeek".
std::string_view provider_name(AiProvider provider) noexcept;
// The provider's key variables in the order they are tried (Google:
// GOOGLE_API_KEY, then GEMINI_API_KEY).
std::span<const std::string_view> provider_key_variables(AiProvider provider) noexcept;

// The expected text of a refused `ungoverned` value.
inline constexpr std::string_view kUngovernedExpected =
    "a boolean: `true` opts this node's direct model egress out of the governance_required posture; "
    "`false` (or omitting the key) keeps it gated";

// The key "ungoverned" of a node's configuration: absent gives nothing, a
// boolean gives itself; any other value (Null included) fails with
// InvalidInput("ungoverned", kUngovernedExpected, its type name: "null",
// "boolean", "integer", "float", "string", "bytes", "array", "object").
Result<std::optional<bool>, core::NodeError> read_ungoverned_flag(const core::ValueMap& config);

// The first of the provider's key variables that is set, valid UTF-8 and
// not empty; else ExecutionFailed "API key not found for provider <name>:
// set <variables joined by " or "> in .env".
Result<std::string, core::NodeError> resolve_provider_api_key(AiProvider provider);

// Token counts of one provider reply.
struct TokenUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// The object {prompt_tokens, completion_tokens, total_tokens} of integers.
core::Value token_usage_value(const TokenUsage& usage);

}  // namespace quorvel::nodes
