#include "tamrix/llm/llm_provider.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/case_mapping.hpp"

namespace quorvel::tamrix::llm {

namespace {

constexpr std::array<std::string_view, kLlmProviderCount> kDisplayNames = {
    "OpenAI", "Anthropic", "Google", "Mistral", "Cohere", "Ollama", "HuggingFace", "Perplexity", "Docker", "DeepSeek"};

constexpr std::array<std::string_view, kLlmProviderCount> kDefaultBaseUrls = {
    "https://api.openai.com/v1",
    "https://api.anthropic.com/v1",
    "https://generativelanguage.googleapis.com/v1beta",
    "https://api.mistral.ai/v1",
    "https://api.cohere.com/v2",
    "http://127.0.0.1:11434/v1",
    "https://api-inference.huggingface.co",
    "https://api.perplexity.ai",
    "http://127.0.0.1:12434/engines/llama.cpp/v1",
    "https://api.deepseek.com",
};

// First match wins, in this order.
constexpr std::array<std::pair<std::string_view, LlmProvider>, 19> kPrefixes = {{
    {"gpt-", LlmProvider::OpenAI},       {"o1-", LlmProvider::OpenAI},
    {"o3-", LlmProvider::OpenAI},        {"o4-", LlmProvider::OpenAI},
    {"claude-", LlmProvider::Anthropic}, {"gemini-", LlmProvider::Google},
    {"mistral-", LlmProvider::Mistral},  {"mixtral-", LlmProvider::Mistral},
    {"command-", LlmProvider::Cohere},   {"deepseek-", LlmProvider::DeepSeek},
    {"ai/", LlmProvider::Docker},        {"hf/", LlmProvider::HuggingFace},
    {"llama", LlmProvider::Ollama},      {"qwen", LlmProvider::Ollama},
    {"phi-", LlmProvider::Ollama},       {"codellama", LlmProvider::Ollama},
    {"gemma", LlmProvider::Ollama},      {"pplx-", LlmProvider::Perplexity},
    {"sonar-", LlmProvider::Perplexity},
}};

}  // namespace

std::string_view provider_display_name(LlmProvider provider) noexcept {
  const auto i = static_cast<std::size_t>(provider);
  return i < kDisplayNames.size() ? kDisplayNames[i] : std::string_view{};
}

Result<LlmProvider, AgentError> provider_from_model(std::string_view model) {
  // The longest prefix is nine characters and no character takes more than
  // four bytes, so the head of the name decides; a cut falls on a character
  // boundary.
  std::string_view head = model.substr(0, std::min<std::size_t>(model.size(), 64));
  while (head.size() < model.size() && !head.empty() && (static_cast<unsigned char>(model[head.size()]) & 0xC0) == 0x80) {
    head.remove_suffix(1);
  }
  const std::string lowered = common::unicode_lower(head);
  for (const auto& [prefix, provider] : kPrefixes) {
    if (std::string_view(lowered).starts_with(prefix)) return provider;
  }
  return Err(AgentError::unknown_provider(std::string(model)));
}

std::string_view default_base_url(LlmProvider provider) noexcept {
  const auto i = static_cast<std::size_t>(provider);
  return i < kDefaultBaseUrls.size() ? kDefaultBaseUrls[i] : std::string_view{};
}

}  // namespace quorvel::tamrix::llm
