#include "tamrix/llm/llm_client_error.hpp"

#include "common/float_text.hpp"
#include "common/overloaded.hpp"

namespace quorvel::tamrix::llm {

std::string LlmClientError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const Http& e) { return "HTTP error: " + e.error.to_string(); },
          [](const ApiError& e) {
            return "API error from " + e.provider + ": " + std::to_string(e.status) + " - " + e.message;
          },
          [](const MissingApiKey& e) { return "missing API key for provider: " + e.provider; },
          [](const InvalidApiKeyBytes& e) {
            return "per-request api_key contains a control character or non-ASCII byte (len=" +
                   std::to_string(e.length) + ")";
          },
          [](const UnsupportedProvider& e) { return "unsupported provider for model: " + e.text; },
          [](const Deserialization& e) { return "deserialization error: " + e.text; },
          [](const NoKeysConfigured&) {
            return std::string("no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY");
          },
          [](const SsrfBlocked& e) { return "SSRF blocked: " + e.text; },
          [](const EgressRefused& e) { return e.text; },
          [](const NonFiniteSampling& e) {
            return "sampling field '" + e.field + "' must be finite, got " + common::shortest_float(e.value);
          },
          [](const RetriesExhausted& e) {
            return "retries exhausted after " + std::to_string(e.attempts) + " attempts: " + e.last_error;
          },
          [](const DeploymentModelMissing& e) {
            return "deployment preset '" + e.preset + "' requires a model id but none was set";
          },
          [](const ModelIdRejected& e) { return "model id rejected before URL path splice: " + e.error.to_string(); },
          [](const Auth& e) { return "auth error: " + e.error.to_string(); },
          [](const BedrockPreset& e) { return "bedrock preset error: " + e.error.to_string(); },
          [](const FromEnv& e) { return "from_env error: " + e.error.to_string(); },
      },
      detail());
}

}  // namespace quorvel::tamrix::llm
