/*
 * Names each wire dialect as text and decides whether a deployment takes a model id, by its
 * allowed set first and its grammar second.
 */
#include "tamrix/deployment/llm_deployment.hpp"

namespace quorvel::tamrix::deployment {

std::string_view wire_protocol_text(WireProtocol wire) noexcept {
  switch (wire) {
    case WireProtocol::OpenAiChat:
      return "openai_chat";
    case WireProtocol::AnthropicMessages:
      return "anthropic_messages";
    case WireProtocol::GoogleGenerateContent:
      return "google_generate_content";
    case WireProtocol::CohereGenerate:
      return "cohere_generate";
    case WireProtocol::MistralChat:
      return "mistral_chat";
    case WireProtocol::OllamaNative:
      return "ollama_native";
    case WireProtocol::HuggingFaceInference:
      return "huggingface_inference";
  }
  return "";
}

bool LlmDeployment::accepts_model(std::string_view model) const {
  // An unset list restricts nothing, while an empty one refuses every model; a listed id must
  // still resolve in the grammar.
  if (allowed_models && !allowed_models->contains(model)) return false;
  return grammar != nullptr && grammar->resolve(model).ok();
}

}  // namespace quorvel::tamrix::deployment
