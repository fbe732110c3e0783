/*
 * Picks the provider, key and base URL of a direct call, and sends a prepared plan until it yields
 * a body or a final error. direct_target takes a provider such as the one direct_route names,
 * while send_with_retries serves both the direct and the deployment road from a finished SendPlan.
 * The plan stays unchanged across attempts; the loop carries over just the attempt number and the
 * last error text. Provider and transport texts pass through the masking helpers before they reach
 * an event or error.
 */
#include "tamrix/llm/request_send.hpp"

#include <cmath>
#include <limits>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "common/white_space.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/error_body_redaction.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::llm {

namespace asio = boost::asio;

namespace {

bool retryable_status(int status) { return status == 429 || status >= 500; }

struct RouteTexts {
  std::string_view sending;
  std::string_view transport_retry;
  std::string_view server_retry;
  std::string_view source_field;
};

constexpr RouteTexts kDirectTexts{"sending LLM request", "retrying after transport error",
                                  "retrying after server error", "provider"};
constexpr RouteTexts kDeploymentTexts{"sending deployment LLM request",
                                      "retrying deployment request after transport error",
                                      "retrying deployment request after server error", "preset"};

}  // namespace

// A base of 500 ms gives 500, 1000, 2000 and 4000 ms for attempts 0 to 3; a zero or negative base
// means no wait.
std::chrono::milliseconds backoff_delay(std::chrono::milliseconds base, std::uint32_t attempt) noexcept {
  using Rep = std::chrono::milliseconds::rep;
  constexpr Rep kMax = std::numeric_limits<Rep>::max();
  if (base.count() <= 0) return std::chrono::milliseconds(0);
  // kMax >> attempt is the largest base that can be shifted without overflow. The attempt test
  // comes first because shifting by the type's full width or more is undefined.
  if (attempt >= 63 || base.count() > (kMax >> attempt)) return std::chrono::milliseconds(kMax);
  return std::chrono::milliseconds(base.count() << attempt);
}

std::string masked_text(std::string_view text) { return common::redact::mask_url_secrets(text); }

std::string scrub_key(std::string_view body, std::string_view key) {
  // An empty key would match at every position without moving `from` forward, so the loop below
  // would never end.
  if (key.empty()) return std::string(body);
  std::string out;
  out.reserve(body.size());
  std::size_t from = 0;
  // Matches are taken left to right without overlap: key "ab" turns "xabyab" into "x***y***".
  for (std::size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, from)) {
    out.append(body.substr(from, at - from)).append("***");
    from = at + key.size();
  }
  out.append(body.substr(from));
  return out;
}

// The key is replaced first, while it still stands in the body exactly as sent; a text already
// altered by redaction might no longer match it.
std::string redacted_error_body(std::string_view body, std::string_view key) {
  return redact_error_body(scrub_key(body, key));
}

Result<void, LlmClientError> check_request_key(std::string_view key, std::string_view empty_text) {
  if (common::trim_white_space(key).empty()) return Err(LlmClientError::missing_api_key(std::string(empty_text)));
  // The trim test above was for emptiness alone, so " k" gets past it and is refused here for its
  // space (0x20). Control bytes such as CR and LF, which would break a header line, fail too.
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return Err(LlmClientError::invalid_api_key_bytes(key.size()));
  }
  return {};
}

bool is_credential_header(std::string_view name) noexcept {
  return common::iequals(name, "authorization") || common::iequals(name, "x-api-key") ||
         common::iequals(name, "api-key");
}

std::optional<LlmClientError> non_finite_sampling(const LlmRequest& request) {
  // The entries point into `request` without copying, and their order decides which field is
  // reported when several are not finite.
  const std::pair<std::string_view, const std::optional<double>*> fields[] = {
      {"temperature", &request.temperature},
      {"frequency_penalty", &request.frequency_penalty},
      {"presence_penalty", &request.presence_penalty}};
  for (const auto& [name, value] : fields) {
    if (*value && !std::isfinite(**value)) return LlmClientError::non_finite_sampling(std::string(name), **value);
  }
  return std::nullopt;
}

Result<DirectRoute, LlmClientError> direct_route(const LlmClient& client, const LlmRequest& request) {
  // An explicit override wins before the model name is looked at, so it also serves names that
  // match no known prefix.
  if (client.provider_override) return DirectRoute{*client.provider_override, "client_provider_override"};
  auto detected = provider_from_model(request.model);
  if (!detected) {
    return Err(LlmClientError::unsupported_provider(
        request.model +
        " (the passed LlmClient set no explicit provider: no provider_override, no deployment claims this model, "
        "and the model name matches no known provider prefix)"));
  }
  return DirectRoute{*detected, "model_prefix_detected"};
}

Result<DirectTarget, LlmClientError> direct_target(const LlmClient& client, LlmProvider provider,
                                                   const std::optional<std::string>& api_key,
                                                   const std::optional<std::string>& base_url,
                                                   std::string_view empty_key_text) {
  DirectTarget target;
  // A key that is present but blank is an error, not a reason to fall back to the client's key.
  // The key is settled before the URL, so its error is the one reported when both are bad.
  if (api_key) {
    QV_TRY(check_request_key(*api_key, empty_key_text));
    target.key = *api_key;
  } else {
    QV_TRY_ASSIGN(target.key, client.api_key_for(provider));
  }
  if (base_url) {
    auto checked = deployment::ssrf_check_url(*base_url);
    if (!checked) return Err(LlmClientError::ssrf_blocked(std::move(checked).error()));
    target.base_url = *base_url;
  } else {
    target.base_url = client.base_url_for(provider);
  }
  return target;
}

// Both parameters are references held across suspensions, so the client and the plan must outlive
// the awaited coroutine.
asio::awaitable<Result<std::string, LlmClientError>> send_with_retries(const LlmClient& client, const SendPlan& plan) {
  const RouteTexts& texts = plan.deployment != nullptr ? kDeploymentTexts : kDirectTexts;
  const std::string shown_url = masked_text(plan.url);
  std::string last_error;
  // The loop has no end condition of its own: it leaves through a co_return on success, on a final
  // error or when the retries run out.
  for (std::uint32_t attempt = 0;; ++attempt) {
    // The request is moved into the transport below, so each attempt builds a new one; a refusal
    // here ends the call without a retry.
    auto builder = client.governed_post(plan.url);
    if (!builder) co_return Err(std::move(builder).error());
    builder->timeout(client.request_timeout);
    builder->request().body = net::JsonBody{plan.body};
    for (const net::Header& h : plan.headers) builder->header(h.name, h.value, is_credential_header(h.name));
    net::Request request = std::move(builder->request());
    // Authentication comes after the body and headers are set, because the strategy receives the
    // complete request and hands back the one to send. It runs again on each attempt, and its
    // failure is not retried.
    if (plan.deployment != nullptr && plan.deployment->auth != nullptr) {
      auto applied = co_await plan.deployment->auth->apply(std::move(request));
      if (!applied) co_return Err(LlmClientError::auth(std::move(applied).error()));
      request = std::move(applied).value();
    }
    common::log::debug(kLlmClientTarget, texts.sending,
                       {{std::string(texts.source_field), plan.source}, {"url", shown_url},
                        {"attempt", std::to_string(attempt)}});
    auto response = co_await client.transport->send(std::move(request));
    std::optional<int> retry_status;
    if (!response) {
      last_error = masked_text(response.error().to_string());
    } else if (retryable_status(response->status)) {
      // Having a value here marks a server failure; an empty one marks a transport failure. The
      // event text and fields below depend on it.
      retry_status = response->status;
      last_error = masked_text("HTTP " + std::to_string(response->status) + ": " +
                               scrub_key(response->body, plan.key));
    } else if (response->status >= 200 && response->status <= 299) {
      co_return std::move(response->body);
    } else {
      // What remains, such as a 3xx, or a 4xx other than 429, ends the call at once.
      co_return Err(LlmClientError::api_error(plan.source, static_cast<std::uint16_t>(response->status),
                                              redacted_error_body(response->body, plan.key)));
    }
    // `attempt` counts from 0, so max_retries 2 allows three sends, and the error then reports 3.
    if (attempt >= client.max_retries) co_return Err(LlmClientError::retries_exhausted(attempt + 1, last_error));
    const std::chrono::milliseconds delay = backoff_delay(client.retry_base_delay, attempt);
    common::log::Fields fields{{std::string(texts.source_field), plan.source}};
    if (retry_status) fields.push_back({"status", std::to_string(*retry_status)});
    fields.push_back({"attempt", std::to_string(attempt)});
    fields.push_back({"delay_ms", std::to_string(delay.count())});
    // A server failure is logged by its status alone; the provider's body stays out of the event
    // and goes into last_error.
    if (!retry_status) fields.push_back({"error", last_error});
    common::log::warn(kLlmClientTarget, retry_status ? texts.server_retry : texts.transport_retry, std::move(fields));
    co_await client.clock->sleep_for(delay);
  }
}

}  // namespace quorvel::tamrix::llm
