/*
 * Checks the four Azure settings and builds the chat URL from them. build() is the only way to a
 * configuration, as the constructor is private, so chat_url() can join the parts without checking
 * or escaping them again. The first failed check decides which error the caller sees.
 */
#include "tamrix/llm/deployment/azure_openai_config.hpp"

#include <array>

#include "common/ascii.hpp"
#include "tamrix/error/splice_safety.hpp"

namespace quorvel::tamrix::deployment {

namespace {

using Kind = AzureConfigError::Kind;

// The IPv4 link-local range's dotted prefix, the same range as a bracketed
// IPv4-mapped literal (dotted and hexadecimal, as a URL parser accepts
// either), Alibaba Cloud's metadata address, Google's metadata host prefix
// and the internal metadata host name.
constexpr std::array<std::string_view, 6> kMetadataMarkers = {
    "169.254.",        "[::ffff:169.254.", "[::ffff:a9fe", "100.100.100.200",
    "metadata.google", "metadata.internal",
};

// Checks the shape only: "2024-10-21" and "2024-99-99" pass, while "2024-10-21-preview" fails on
// its length of 18.
bool is_api_version(std::string_view v) noexcept {
  if (v.size() != 10) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? v[i] != '-' : (v[i] < '0' || v[i] > '9')) return false;
  }
  return true;
}

}  // namespace

Result<AzureOpenAiConfig, AzureConfigError> AzureOpenAiConfig::build(std::optional<std::string> endpoint,
                                                                     std::optional<std::string> deployment,
                                                                     std::optional<std::string> api_version,
                                                                     std::optional<std::string> api_key) {
  // Zeroes the key on every refusal as on success.
  common::SecretText key(api_key ? std::move(*api_key) : std::string());
  if (!endpoint) return Err(AzureConfigError::missing(Kind::EndpointRequired));
  if (!deployment) return Err(AzureConfigError::missing(Kind::DeploymentRequired));
  if (!api_version) return Err(AzureConfigError::missing(Kind::ApiVersionRequired));
  // The text has been moved out by now, but a moved-from optional still reports that it held a
  // value, so this still tells an absent key from an empty one.
  if (!api_key) return Err(AzureConfigError::missing(Kind::ApiKeyRequired));
  if (!endpoint->starts_with("https://")) {
    return Err(AzureConfigError::invalid(Kind::InvalidEndpoint, "endpoint must use HTTPS"));
  }
  if (!is_api_version(*api_version)) {
    return Err(AzureConfigError::invalid(Kind::InvalidApiVersion, "api_version must be YYYY-MM-DD format"));
  }
  // An empty name gets the same error as an absent one, ahead of the splice check, which would
  // report an invalid id.
  if (deployment->empty()) return Err(AzureConfigError::missing(Kind::DeploymentRequired));
  // chat_url() puts the deployment into the path unescaped, so it has to pass this check first.
  if (auto safe = check_splice_safe(*deployment); !safe) {
    return Err(AzureConfigError::invalid(Kind::InvalidDeploymentId, safe.error().to_string()));
  }
  if (!key.has()) return Err(AzureConfigError::missing(Kind::ApiKeyRequired));
  // Host names ignore case, so the search runs on a lower-cased copy, and new markers must be
  // written in lower case. A marker matches anywhere in the endpoint, its path included.
  const std::string lower = common::to_lower(*endpoint);
  for (const std::string_view marker : kMetadataMarkers) {
    if (lower.find(marker) != std::string::npos) {
      return Err(AzureConfigError::invalid(Kind::InvalidEndpoint, "endpoint blocked by SSRF policy"));
    }
  }
  return AzureOpenAiConfig(std::move(*endpoint), std::move(*deployment), std::move(*api_version), std::move(key));
}

std::string AzureOpenAiConfig::chat_url() const {
  std::string_view base = endpoint_;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  return url.append("/openai/deployments/")
      .append(deployment_)
      .append("/chat/completions?api-version=")
      .append(api_version_);
}

}  // namespace quorvel::tamrix::deployment
