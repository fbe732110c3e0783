// The send-and-retry loop that chat completion and embeddings share, and
// the checks and masks every request path applies. Internal to
// src/tamrix/llm.
//
// One plan is built per call (URL, body text, headers) and sent attempt by
// attempt: the gate and a fresh request each time, the deployment's extra
// headers and authentication on the deployment road, a DEBUG event before
// each attempt, then the outcome: a transport failure, 429 or 5xx is
// retried after retry_base_delay x 2^attempt on the client's clock while
// attempts remain (a WARN each time), then RetriesExhausted; a 2xx gives
// the body; any other status ApiError with the redacted body. No text
// carries a credential: URLs and transport texts are masked
// (mask_url_secrets: user information and key-like query values), and a
// provider body has the attempt's key replaced by "***" before anything
// else reads it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/llm/llm_client_error.hpp"
#include "tamrix/llm/llm_provider.hpp"

namespace quorvel::tamrix::llm {

class LlmClient;

struct SendPlan {
  std::string url;
  std::string body;  // JSON text, written once for every attempt
  // Added to each attempt in order; on the deployment road the
  // resolution's extra headers, then the strategy applies its credential.
  net::Headers headers;
  // Set on the deployment road.
  const deployment::LlmDeployment* deployment = nullptr;
  // The provider's display name (direct road) or the preset name: the
  // `provider` or `preset` of the events and the source of an ApiError.
  std::string source;
  // The key the attempt carries, scrubbed from what the provider echoes.
  std::string key;
};

// The 2xx body of the first attempt that gets one, or the call's error.
boost::asio::awaitable<Result<std::string, LlmClientError>> send_with_retries(const LlmClient& client,
                                                                             const SendPlan& plan);

// retry_base_delay x 2^attempt, saturating at the duration's range.
std::chrono::milliseconds backoff_delay(std::chrono::milliseconds base, std::uint32_t attempt) noexcept;

// A URL or transport text fit for an event or error.
std::string masked_text(std::string_view text);

// `body` with every occurrence of `key` (when not empty) replaced by "***".
std::string scrub_key(std::string_view body, std::string_view key);

// The provider's error body as an ApiError carries it: the key scrubbed,
// then redact_error_body.
std::string redacted_error_body(std::string_view body, std::string_view key);

// A per-request key: empty after trimming Unicode white space gives
// MissingApiKey with `empty_text`; a byte outside 0x21-0x7E
// InvalidApiKeyBytes with the key's length.
Result<void, LlmClientError> check_request_key(std::string_view key, std::string_view empty_text);

// Headers whose value is a credential, kept from any other origin.
bool is_credential_header(std::string_view name) noexcept;

// NonFiniteSampling for the first of temperature, frequency_penalty and
// presence_penalty that is present and NaN or infinite.
std::optional<LlmClientError> non_finite_sampling(const LlmRequest& request);

// The provider of a direct call and the route that named it
// ("client_provider_override" or "model_prefix_detected"), or
// UnsupportedProvider naming the model.
struct DirectRoute {
  LlmProvider provider = LlmProvider::OpenAI;
  std::string_view route;
};
Result<DirectRoute, LlmClientError> direct_route(const LlmClient& client, const LlmRequest& request);

// The key and base URL of a direct call to `provider`: the call's own
// (checked by check_request_key with `empty_key_text`, and ssrf_check_url)
// or the client's (api_key_for, base_url_for).
struct DirectTarget {
  std::string key;
  std::string base_url;
};
Result<DirectTarget, LlmClientError> direct_target(const LlmClient& client, LlmProvider provider,
                                                   const std::optional<std::string>& api_key,
                                                   const std::optional<std::string>& base_url,
                                                   std::string_view empty_key_text);
inline constexpr std::string_view kEmptyRequestKey = "per-request api_key is empty or whitespace-only";

}  // namespace quorvel::tamrix::llm
