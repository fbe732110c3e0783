// AzureOpenAiConfig: the four settings of an Azure OpenAI deployment,
// checked before any connection is attempted, and its chat URL.
//
//   AzureOpenAiConfig::build("https://r.openai.azure.com/", "gpt4o", "2024-10-21", key)
//     ->chat_url()
//     -> "https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21"
//   AzureOpenAiConfig::build("http://r.example", ...)
//     -> "invalid Azure endpoint: endpoint must use HTTPS"
//
// Refusals never echo the deployment id or the key (the deployment's
// refusal carries its length and fingerprint). The key is held in a
// common::SecretText and zeroed when the configuration is released, so a
// configuration moves but is not copied; read it from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/secret_text.hpp"

namespace quorvel::tamrix::deployment {

struct AzureConfigErrorKinds {
  enum class Kind : std::uint8_t {
    EndpointRequired,
    DeploymentRequired,
    ApiVersionRequired,
    ApiKeyRequired,
    InvalidEndpoint,
    InvalidApiVersion,
    InvalidDeploymentId,
  };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::EndpointRequired, "EndpointRequired", "Azure endpoint is required"},
      {Kind::DeploymentRequired, "DeploymentRequired", "Azure deployment name is required"},
      {Kind::ApiVersionRequired, "ApiVersionRequired", "Azure API version is required"},
      {Kind::ApiKeyRequired, "ApiKeyRequired", "Azure API key is required"},
      {Kind::InvalidEndpoint, "InvalidEndpoint", "invalid Azure endpoint: "},
      {Kind::InvalidApiVersion, "InvalidApiVersion", "invalid Azure API version: "},
      {Kind::InvalidDeploymentId, "InvalidDeploymentId", "invalid Azure deployment id: "},
  };
};

// Why an AzureOpenAiConfig was not built: a missing input (the four
// "... is required" texts) or an invalid one ("invalid Azure endpoint: ",
// "invalid Azure API version: ", "invalid Azure deployment id: " and the
// reason).
class AzureConfigError : public common::MessageError<AzureConfigErrorKinds> {
 public:
  static AzureConfigError missing(Kind kind) { return AzureConfigError(kind, {}); }
  static AzureConfigError invalid(Kind kind, std::string reason) { return AzureConfigError(kind, std::move(reason)); }
  // The reason of the three Invalid kinds; empty for the others.
  const std::string& reason() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

class AzureOpenAiConfig {
 public:
  // Checks, in order: each input present (endpoint, deployment, API
  // version, key); the endpoint begins "https://" (case-sensitive); the
  // version is "DDDD-DD-DD" (digits, not a calendar check); the deployment
  // is not empty and passes the splice-safety check; the key is not empty;
  // the lower-cased endpoint holds no cloud-metadata marker ("endpoint
  // blocked by SSRF policy"). The strings are kept unchanged.
  static Result<AzureOpenAiConfig, AzureConfigError> build(std::optional<std::string> endpoint,
                                                           std::optional<std::string> deployment,
                                                           std::optional<std::string> api_version,
                                                           std::optional<std::string> api_key);

  const std::string& endpoint() const noexcept { return endpoint_; }
  const std::string& deployment() const noexcept { return deployment_; }
  const std::string& api_version() const noexcept { return api_version_; }
  const std::string& api_key() const noexcept { return api_key_.get(); }

  // The endpoint without trailing "/", then "/openai/deployments/",
  // the deployment, "/chat/completions?api-version=" and the version.
  std::string chat_url() const;

 private:
  AzureOpenAiConfig(std::string endpoint, std::string deployment, std::string api_version, common::SecretText api_key)
      : endpoint_(std::move(endpoint)),
        deployment_(std::move(deployment)),
        api_version_(std::move(api_version)),
        api_key_(std::move(api_key)) {}

  std::string endpoint_;
  std::string deployment_;
  std::string api_version_;
  common::SecretText api_key_;
};

}  // namespace quorvel::tamrix::deployment
