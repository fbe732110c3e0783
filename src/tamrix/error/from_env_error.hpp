// FromEnvError: why a deployment could not be selected from the
// environment (a deployment URI or a provider selector). Thirteen kinds.
// Names a caller chose that fail a rule are kept only as fingerprints, so
// no message shows them, and no message ever holds a key or the value of
// the variable `api_key_env` names.
//
//   FromEnvError::grammar_violation("groq", "expected `{model}`").to_string()
//     -> "deployment URI grammar violation for scheme 'groq': expected `{model}`"
//   FromEnvError::invalid_api_key_env_name("").to_string()
//     -> "api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint 84222325)"
//
// A plain value on common/error_skeleton.hpp; display never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/error/deployment_error.hpp"

namespace quorvel::tamrix {

struct FromEnvErrorKinds {
  enum class Kind : std::uint8_t {
    UnsupportedScheme,
    NotSelectable,
    GrammarViolation,
    InvalidPresetName,
    InvalidApiKeyEnvName,
    MissingEnvVar,
    ApiKeyEnvTargetUnset,
    UrlSafety,
    Auth,
    BedrockPreset,
    VertexPreset,
    AzurePreset,
    Endpoint,
  };
  // One text payload for the kinds that carry one (scheme, provider,
  // fingerprint, variable name, guard message).
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct UnsupportedScheme : Text {};
  struct NotSelectable : Text {};
  struct GrammarViolation {
    std::string scheme;
    std::string expectation;
    friend bool operator==(const GrammarViolation&, const GrammarViolation&) = default;
  };
  struct InvalidPresetName : Text {};
  struct InvalidApiKeyEnvName : Text {};
  struct MissingEnvVar : Text {};
  struct ApiKeyEnvTargetUnset : Text {};
  struct UrlSafety : Text {};
  struct Auth {
    AuthError error;
    friend bool operator==(const Auth&, const Auth&) = default;
  };
  struct Preset {
    DeploymentError error;
    friend bool operator==(const Preset&, const Preset&) = default;
  };
  struct BedrockPreset : Preset {};
  struct VertexPreset : Preset {};
  struct AzurePreset : Preset {};
  struct Endpoint {
    EndpointErrorKind kind;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
  };
  using Detail = std::variant<UnsupportedScheme, NotSelectable, GrammarViolation, InvalidPresetName,
                              InvalidApiKeyEnvName, MissingEnvVar, ApiKeyEnvTargetUnset, UrlSafety, Auth, BedrockPreset,
                              VertexPreset, AzurePreset, Endpoint>;
  static constexpr std::string_view kKindNames[] = {
      "UnsupportedScheme",    "NotSelectable", "GrammarViolation", "InvalidPresetName", "InvalidApiKeyEnvName",
      "MissingEnvVar",        "ApiKeyEnvTargetUnset", "UrlSafety", "Auth",              "BedrockPreset",
      "VertexPreset",         "AzurePreset",   "Endpoint"};
};

class FromEnvError : public common::ErrorBase<FromEnvErrorKinds> {
 public:
  // "unsupported deployment scheme: <text>" (the scheme, the selector name,
  // or the whole value when it has no "://").
  static FromEnvError unsupported_scheme(std::string text) {
    return FromEnvError(UnsupportedScheme{{std::move(text)}});
  }
  // "provider '<provider>' is not selectable via QUORVEL_LLM_PROVIDER; construct it via LlmClient::from_deployment(...)"
  static FromEnvError not_selectable(std::string provider) { return FromEnvError(NotSelectable{{std::move(provider)}}); }
  // "deployment URI grammar violation for scheme '<scheme>': <expectation>"
  static FromEnvError grammar_violation(std::string scheme, std::string expectation) {
    return FromEnvError(GrammarViolation{std::move(scheme), std::move(expectation)});
  }
  // "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint <fp of name>)"
  static FromEnvError invalid_preset_name(std::string_view name);
  // "api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint <fp of name>)"
  static FromEnvError invalid_api_key_env_name(std::string_view name);
  // "required environment variable '<name>' is not set or empty"
  static FromEnvError missing_env_var(std::string name) { return FromEnvError(MissingEnvVar{{std::move(name)}}); }
  // "api_key_env target env var is not set or empty (fingerprint <fp of the variable's name>)"
  static FromEnvError api_key_env_target_unset(std::string_view variable_name);
  // "openai_compatible host rejected by url_safety: <guard message>"
  static FromEnvError url_safety(std::string guard_message) {
    return FromEnvError(UrlSafety{{std::move(guard_message)}});
  }
  // The wrapped error's text alone.
  static FromEnvError auth(AuthError error) { return FromEnvError(Auth{std::move(error)}); }
  static FromEnvError bedrock_preset(DeploymentError error) { return FromEnvError(BedrockPreset{{std::move(error)}}); }
  static FromEnvError vertex_preset(DeploymentError error) { return FromEnvError(VertexPreset{{std::move(error)}}); }
  static FromEnvError azure_preset(DeploymentError error) { return FromEnvError(AzurePreset{{std::move(error)}}); }
  static FromEnvError endpoint(EndpointErrorKind kind) { return FromEnvError(Endpoint{kind}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::tamrix
