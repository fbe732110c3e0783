/*
 * Builds the FromEnvError kinds that must not keep a caller's text and renders the display text of
 * all kinds. The factories here pass the name through value_fingerprint before storing it, so
 * to_string has only the fingerprint to print. Wrapped errors show their own text with nothing
 * added.
 */
#include "tamrix/error/from_env_error.hpp"

#include "common/overloaded.hpp"
#include "tamrix/error/value_fingerprint.hpp"

namespace quorvel::tamrix {

FromEnvError FromEnvError::invalid_preset_name(std::string_view name) {
  // The inner braces initialise the Text base that holds the string, the outer ones the kind
  // derived from it.
  return FromEnvError(InvalidPresetName{{value_fingerprint(name)}});
}

FromEnvError FromEnvError::invalid_api_key_env_name(std::string_view name) {
  return FromEnvError(InvalidApiKeyEnvName{{value_fingerprint(name)}});
}

FromEnvError FromEnvError::api_key_env_target_unset(std::string_view variable_name) {
  return FromEnvError(ApiKeyEnvTargetUnset{{value_fingerprint(variable_name)}});
}

std::string FromEnvError::to_string() const {
  // The Bedrock, Vertex and Azure kinds have no lambda of their own: each converts to its Preset
  // base, so one lambda serves all three. A new kind that matches no lambda, directly or through a
  // base, fails to compile.
  return std::visit(
      common::Overloaded{
          [](const UnsupportedScheme& e) { return "unsupported deployment scheme: " + e.text; },
          [](const NotSelectable& e) {
            // Here e.text is the provider name as given, while in the fingerprint messages below
            // the same field holds a fingerprint.
            return "provider '" + e.text +
                   "' is not selectable via QUORVEL_LLM_PROVIDER; construct it via LlmClient::from_deployment(...)";
          },
          [](const GrammarViolation& e) {
            return "deployment URI grammar violation for scheme '" + e.scheme + "': " + e.expectation;
          },
          [](const InvalidPresetName& e) {
            return "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint " + e.text + ")";
          },
          [](const InvalidApiKeyEnvName& e) {
            return "api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint " + e.text + ")";
          },
          [](const MissingEnvVar& e) { return "required environment variable '" + e.text + "' is not set or empty"; },
          [](const ApiKeyEnvTargetUnset& e) {
            return "api_key_env target env var is not set or empty (fingerprint " + e.text + ")";
          },
          [](const UrlSafety& e) { return "openai_compatible host rejected by url_safety: " + e.text; },
          [](const Auth& e) { return e.error.to_string(); },
          [](const Preset& e) { return e.error.to_string(); },
          [](const Endpoint& e) { return std::string(endpoint_error_text(e.kind)); },
      },
      detail());
}

}  // namespace quorvel::tamrix
