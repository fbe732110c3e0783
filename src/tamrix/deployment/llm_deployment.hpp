// LlmDeployment: one registered target for LLM requests, with where they
// go, the dialect spoken, how they are authorised and which model ids the
// target accepts. The LLM client owns the deployments it registers and
// reads these fields when it routes, builds and addresses a request.
//
//   LlmDeployment d{.preset = "anthropic", .base_url = "https://h/v1",
//                   .wire = WireProtocol::AnthropicMessages,
//                   .auth = ApiKeyAuth::make(key, ApiKeyPlacement::XApiKey),
//                   .grammar = open_model_grammar("anthropic_messages")};
//   d.accepts_model("claude-3-opus");   // true
//
// A plain value: copies share the strategy and the grammar, which are
// immutable, so a deployment may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tamrix/deployment/auth_strategy.hpp"
#include "tamrix/deployment/model_grammar.hpp"

namespace quorvel::tamrix::deployment {

// The request and response dialect of a deployment, in this order.
enum class WireProtocol : std::uint8_t {
  OpenAiChat,
  AnthropicMessages,
  GoogleGenerateContent,
  CohereGenerate,
  MistralChat,
  OllamaNative,
  HuggingFaceInference,
};

// "openai_chat", "anthropic_messages", "google_generate_content",
// "cohere_generate", "mistral_chat", "ollama_native",
// "huggingface_inference".
std::string_view wire_protocol_text(WireProtocol wire) noexcept;

struct LlmDeployment {
  // The key of registration, the `preset` of the chat events and the
  // provider text of an API error, e.g. "openai", "bedrock_claude".
  std::string preset;
  std::string base_url;
  std::optional<std::string> model;
  WireProtocol wire = WireProtocol::OpenAiChat;
  std::optional<std::string> api_version;
  std::shared_ptr<const AuthStrategy> auth = static_none_auth();
  std::shared_ptr<const ModelGrammar> grammar;
  // Unset: every id the grammar resolves; set: only these (empty: none).
  std::optional<std::set<std::string, std::less<>>> allowed_models;

  // True when the allowed set (if any) holds `model` and the grammar
  // resolves it. A deployment without a grammar accepts nothing.
  bool accepts_model(std::string_view model) const;
};

}  // namespace quorvel::tamrix::deployment
