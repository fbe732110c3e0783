// LlmClientError: the error of the LLM client, sixteen kinds with fixed
// display texts. Texts never hold a secret: a per-request key is reported
// by its length, provider bodies arrive already redacted
// (error_body_redaction.hpp), transport texts with URL secrets masked.
//
//   LlmClientError::api_error("OpenAI", 429, "slow down").to_string()
//     -> "API error from OpenAI: 429 - slow down"
//   LlmClientError::non_finite_sampling("temperature", NAN).to_string()
//     -> "sampling field 'temperature' must be finite, got NaN"
//
// A plain value on common/error_skeleton.hpp; display never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"
#include "net/net_error.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/error/deployment_error.hpp"
#include "tamrix/error/from_env_error.hpp"
#include "tamrix/error/splice_safety.hpp"

namespace quorvel::tamrix::llm {

struct LlmClientErrorKinds {
  enum class Kind : std::uint8_t {
    Http,
    ApiError,
    MissingApiKey,
    InvalidApiKeyBytes,
    UnsupportedProvider,
    Deserialization,
    NoKeysConfigured,
    SsrfBlocked,
    EgressRefused,
    NonFiniteSampling,
    RetriesExhausted,
    DeploymentModelMissing,
    ModelIdRejected,
    Auth,
    BedrockPreset,
    FromEnv,
  };
  struct Http {
    net::NetError error;
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct ApiError {
    std::string provider;
    std::uint16_t status = 0;
    std::string message;
    friend bool operator==(const ApiError&, const ApiError&) = default;
  };
  struct MissingApiKey {
    std::string provider;
    friend bool operator==(const MissingApiKey&, const MissingApiKey&) = default;
  };
  struct InvalidApiKeyBytes {
    std::size_t length = 0;
    friend bool operator==(const InvalidApiKeyBytes&, const InvalidApiKeyBytes&) = default;
  };
  struct UnsupportedProvider {
    std::string text;
    friend bool operator==(const UnsupportedProvider&, const UnsupportedProvider&) = default;
  };
  struct Deserialization {
    std::string text;
    friend bool operator==(const Deserialization&, const Deserialization&) = default;
  };
  struct NoKeysConfigured {
    friend bool operator==(const NoKeysConfigured&, const NoKeysConfigured&) = default;
  };
  struct SsrfBlocked {
    std::string text;
    friend bool operator==(const SsrfBlocked&, const SsrfBlocked&) = default;
  };
  struct EgressRefused {
    std::string text;
    friend bool operator==(const EgressRefused&, const EgressRefused&) = default;
  };
  struct NonFiniteSampling {
    std::string field;
    double value = 0;
    friend bool operator==(const NonFiniteSampling&, const NonFiniteSampling&) = default;
  };
  struct RetriesExhausted {
    std::uint32_t attempts = 0;
    std::string last_error;
    friend bool operator==(const RetriesExhausted&, const RetriesExhausted&) = default;
  };
  struct DeploymentModelMissing {
    std::string preset;
    friend bool operator==(const DeploymentModelMissing&, const DeploymentModelMissing&) = default;
  };
  // The splice check's refusal (length and fingerprint, never the id).
  struct ModelIdRejected {
    SpliceSafetyError error;
    friend bool operator==(const ModelIdRejected&, const ModelIdRejected&) = default;
  };
  struct Auth {
    AuthError error;
    friend bool operator==(const Auth&, const Auth&) = default;
  };
  struct BedrockPreset {
    CredentialOrEndpointError error;
    friend bool operator==(const BedrockPreset&, const BedrockPreset&) = default;
  };
  struct FromEnv {
    FromEnvError error;
    friend bool operator==(const FromEnv&, const FromEnv&) = default;
  };
  using Detail = std::variant<Http, ApiError, MissingApiKey, InvalidApiKeyBytes, UnsupportedProvider, Deserialization,
                              NoKeysConfigured, SsrfBlocked, EgressRefused, NonFiniteSampling, RetriesExhausted,
                              DeploymentModelMissing, ModelIdRejected, Auth, BedrockPreset, FromEnv>;
  static constexpr std::string_view kKindNames[] = {
      "Http",          "ApiError",         "MissingApiKey",          "InvalidApiKeyBytes", "UnsupportedProvider",
      "Deserialization", "NoKeysConfigured", "SsrfBlocked",          "EgressRefused",      "NonFiniteSampling",
      "RetriesExhausted", "DeploymentModelMissing", "ModelIdRejected", "Auth",             "BedrockPreset",
      "FromEnv"};
};

class LlmClientError : public common::ErrorBase<LlmClientErrorKinds> {
 public:
  // "HTTP error: <transport error>"
  static LlmClientError http(net::NetError error) { return LlmClientError(Http{std::move(error)}); }
  // "API error from <provider>: <status> - <message>"
  static LlmClientError api_error(std::string provider, std::uint16_t status, std::string message) {
    return LlmClientError(ApiError{std::move(provider), status, std::move(message)});
  }
  // "missing API key for provider: <provider>"
  static LlmClientError missing_api_key(std::string provider) {
    return LlmClientError(MissingApiKey{std::move(provider)});
  }
  // "per-request api_key contains a control character or non-ASCII byte (len=<n>)"
  static LlmClientError invalid_api_key_bytes(std::size_t length) {
    return LlmClientError(InvalidApiKeyBytes{length});
  }
  // "unsupported provider for model: <text>"
  static LlmClientError unsupported_provider(std::string text) {
    return LlmClientError(UnsupportedProvider{std::move(text)});
  }
  // "deserialization error: <text>"
  static LlmClientError deserialization(std::string text) { return LlmClientError(Deserialization{std::move(text)}); }
  // "no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"
  static LlmClientError no_keys_configured() { return LlmClientError(NoKeysConfigured{}); }
  // "SSRF blocked: <refusal>"
  static LlmClientError ssrf_blocked(std::string text) { return LlmClientError(SsrfBlocked{std::move(text)}); }
  // The refusal text alone.
  static LlmClientError egress_refused(std::string text) { return LlmClientError(EgressRefused{std::move(text)}); }
  // "sampling field '<field>' must be finite, got <value>"
  static LlmClientError non_finite_sampling(std::string field, double value) {
    return LlmClientError(NonFiniteSampling{std::move(field), value});
  }
  // "retries exhausted after <n> attempts: <last error>"
  static LlmClientError retries_exhausted(std::uint32_t attempts, std::string last_error) {
    return LlmClientError(RetriesExhausted{attempts, std::move(last_error)});
  }
  // "deployment preset '<preset>' requires a model id but none was set"
  static LlmClientError deployment_model_missing(std::string preset) {
    return LlmClientError(DeploymentModelMissing{std::move(preset)});
  }
  // "model id rejected before URL path splice: <refusal>"
  static LlmClientError model_id_rejected(SpliceSafetyError error) {
    return LlmClientError(ModelIdRejected{std::move(error)});
  }
  // "auth error: <strategy's message>"
  static LlmClientError auth(AuthError error) { return LlmClientError(Auth{std::move(error)}); }
  // "bedrock preset error: <message>"
  static LlmClientError bedrock_preset(CredentialOrEndpointError error) {
    return LlmClientError(BedrockPreset{std::move(error)});
  }
  // "from_env error: <message>"
  static LlmClientError from_env(FromEnvError error) { return LlmClientError(FromEnv{std::move(error)}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::tamrix::llm
