// LlmProvider: the providers the client can call directly, the model-name
// prefixes that pick one, and each one's default base URL.
//
//   LlmProvider::from_model("GPT-4o")   -> OpenAI (letter case ignored)
//   LlmProvider::from_model("o3")       -> "LLM provider detection failed for model 'o3': unknown prefix"
//   default_base_url(LlmProvider::Ollama) -> "http://127.0.0.1:11434/v1"
//
// The loopback defaults are IP literals: the transport's guard judges names
// only when it resolves them, so a literal loopback default works while a
// name that resolves to loopback is refused. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::tamrix::llm {

enum class LlmProvider : std::uint8_t {
  OpenAI,
  Anthropic,
  Google,
  Mistral,
  Cohere,
  Ollama,
  HuggingFace,
  Perplexity,
  Docker,
  DeepSeek,
};

inline constexpr std::size_t kLlmProviderCount = 10;

// "OpenAI", "Anthropic", "Google", "Mistral", "Cohere", "Ollama",
// "HuggingFace", "Perplexity", "Docker", "DeepSeek": what error texts and
// listings show.
std::string_view provider_display_name(LlmProvider provider) noexcept;

// The provider a model name's prefix names, after ASCII and Unicode
// lower-casing: "gpt-", "o1-", "o3-", "o4-" OpenAI; "claude-" Anthropic;
// "gemini-" Google; "mistral-", "mixtral-" Mistral; "command-" Cohere;
// "deepseek-" DeepSeek; "ai/" Docker; "hf/" HuggingFace; "llama", "qwen",
// "phi-", "codellama", "gemma" Ollama; "pplx-", "sonar-" Perplexity. No
// match: AgentError UnknownProvider with the model as given.
Result<LlmProvider, AgentError> provider_from_model(std::string_view model);

// The provider's public API root, used when the client has no base URL of
// its own for it.
std::string_view default_base_url(LlmProvider provider) noexcept;

}  // namespace quorvel::tamrix::llm
