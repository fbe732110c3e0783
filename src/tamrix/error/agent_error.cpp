/*
 * Translates errors from the JSON parser and the LLM client into AgentError, and gives each
 * AgentError its display text. Both larger functions visit a variant with one handler per
 * alternative and no catch-all, so an alternative added without a matching handler does not
 * compile. Nested errors are flattened to text during translation, while an API error hands over
 * its provider, status and message separately.
 */
#include "tamrix/error/agent_error.hpp"

#include "common/float_text.hpp"
#include "common/overloaded.hpp"
#include "common/redact/url_mask.hpp"
#include "core/value/json_parser.hpp"
#include "tamrix/llm/llm_client_error.hpp"

namespace quorvel::tamrix {

AgentError AgentError::json_syntax(const core::json::Error& error) { return serialization(error.to_string()); }

AgentError AgentError::from_llm_client_error(llm::LlmClientError error) {
  using E = llm::LlmClientError;
  // Failures of transport, including exhausted retries, become network errors; bad or missing
  // settings, such as presets, sampling fields and model ids, become config errors. A refused
  // egress goes to other, whose text carries no prefix. The Http text passes through mask_db_urls
  // before the AgentError is made, so the new error receives the masked form.
  return std::visit(
      common::Overloaded{
          [](const E::Http& e) { return network(common::redact::mask_db_urls(e.error.to_string())); },
          [](const E::ApiError& e) { return llm_api(e.provider, e.status, e.message); },
          [](const E::MissingApiKey& e) { return missing_api_key(e.provider); },
          [](const E::InvalidApiKeyBytes& e) {
            // Only the length is reported, so the bytes of the key do not reach the message.
            return config("per-request api_key contains a control character or non-ASCII byte (len=" +
                          std::to_string(e.length) + ")");
          },
          [](const E::UnsupportedProvider& e) { return unknown_provider(e.text); },
          [](const E::Deserialization& e) { return serialization(e.text); },
          [](const E::NoKeysConfigured&) {
            return config("no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY");
          },
          [](const E::SsrfBlocked& e) { return config(e.text); },
          [](const E::EgressRefused& e) { return other(e.text); },
          [](const E::NonFiniteSampling& e) {
            // The value may be NaN or infinite here, and shortest_float writes those as words.
            return config("sampling field '" + e.field + "' must be finite, got " + common::shortest_float(e.value));
          },
          [](const E::RetriesExhausted& e) {
            // Only the last failure's text is kept; with 3 attempts the first two appear just in
            // the count.
            return network("retries exhausted after " + std::to_string(e.attempts) + " attempts: " + e.last_error);
          },
          [](const E::DeploymentModelMissing& e) {
            return config("deployment preset '" + e.preset + "' requires a model id but none was set");
          },
          [](const E::ModelIdRejected& e) { return config(e.error.to_string()); },
          [](const E::Auth& e) { return config(e.error.to_string()); },
          [](const E::BedrockPreset& e) { return config(e.error.to_string()); },
          [](const E::FromEnv& e) { return config(e.error.to_string()); },
      },
      error.detail());
}

std::string AgentError::to_string() const {
  // The prefix shows the kind to a reader, except for Other, which returns its text bare. Code
  // that needs to tell kinds apart should look at the variant and not at this string.
  return std::visit(
      common::Overloaded{
          [](const LlmApi& e) {
            return "LLM API error from " + e.provider + ": " + std::to_string(e.status) + " " + e.message;
          },
          [](const UnknownProvider& e) {
            return "LLM provider detection failed for model '" + e.text + "': unknown prefix";
          },
          [](const MissingApiKey& e) { return "API key not set: " + e.text; },
          [](const Config& e) { return "configuration error: " + e.text; },
          [](const ToolNotFound& e) { return "tool not found: " + e.text; },
          [](const ToolError& e) { return "tool execution error: " + e.text; },
          [](const MaxIterations& e) { return "max iterations reached: " + std::to_string(e.ceiling); },
          [](const Serialization& e) { return "serialization error: " + e.text; },
          [](const Memory& e) { return "memory error: " + e.text; },
          [](const SignatureMismatch& e) { return "signature mismatch: " + e.text; },
          [](const Stream& e) { return "stream error: " + e.text; },
          [](const Network& e) { return "network error: " + e.text; },
          [](const RateLimited& e) {
            std::string out = "rate limited by " + e.provider;
            // Tests whether a wait is present, not its size, so a wait of 0 still prints "(retry
            // after 0s)". Without one the text ends after the provider.
            if (e.retry_after_secs) out += " (retry after " + std::to_string(*e.retry_after_secs) + "s)";
            return out;
          },
          [](const Timeout& e) {
            // Both times are in milliseconds: 5200 against 5000 reads "timed out after 5200ms
            // (limit: 5000ms)".
            return "TAOD loop timed out after " + std::to_string(e.elapsed_ms) + "ms (limit: " +
                   std::to_string(e.limit_ms) + "ms)";
          },
          [](const CircuitBreakerTripped& e) {
            std::string out = "circuit breaker tripped for agent '" + e.agent + "'";
            // This wait is in milliseconds, unlike the rate-limit wait above, which is in seconds;
            // a value moved from one to the other needs converting.
            if (e.retry_after_ms) out += ", retry after " + std::to_string(*e.retry_after_ms) + "ms";
            return out;
          },
          [](const HookBlocked& e) { return "hook blocked execution: " + e.text; },
          [](const Other& e) { return e.text; },
      },
      detail());
}

}  // namespace quorvel::tamrix
