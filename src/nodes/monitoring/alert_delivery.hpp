// What the HTTP alert node types share: the `max_retries` setting, the
// identity of one alert, the payload time text, the severity texts, the
// request of one attempt and the delivery loop with its back-off.
//
// Webhook URLs carry secrets in their user information, path and query, so
// no error text or log line made here holds more of a target URL than its
// scheme and host.
//
// Pure helpers are reentrant; the loop and the attempt run on the calling
// coroutine's executor and wait on the given clock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"

namespace quorvel::nodes::monitoring {

inline constexpr std::uint32_t kDefaultMaxRetries = 3;
// More retries than this would keep one execution busy for longer than any
// alert is worth (the 1000th wait alone is 0 ms only by overflow).
inline constexpr std::uint32_t kMaxRetriesLimit = 1000;
inline constexpr std::chrono::milliseconds kAlertRequestTimeout{10000};

// `max_retries` from a configuration: the default when missing or not an
// integer; a negative value refused with "non-negative integer"; otherwise
// its low 32 bits, refused with "at most 1000" (got: the value as given)
// when they exceed the limit.
Result<std::uint32_t, core::NodeError> read_max_retries(const core::ValueMap& config);

// The wait before attempt `n` (n >= 1): 100 shifted left by n - 1 bits in
// 64 bits, bits shifted out lost; 0 from n = 65 on.
std::uint64_t backoff_ms(std::uint32_t n) noexcept;

struct AlertIdentity {
  std::string alert_id;    // random v4 UUID, hyphenated lower case
  std::int64_t timestamp;  // whole Unix seconds
};
AlertIdentity make_alert_identity(const common::async::Clock& clock);

// RFC 3339 in UTC with the offset "+00:00"; the fraction only when not zero,
// in 3, 6 or 9 digits, the fewest that hold the nanoseconds exactly.
std::string payload_time_text(common::async::SystemTime at);

// The text of one metadata value in the chat payloads; false for the kinds
// that give no text (Null, Bytes, Array, Object).
bool metadata_value_text(const core::Value& value, std::string& out);

// What one attempt came to: a status, or no response and why.
struct AttemptResult {
  int status = 0;         // 0: no response
  std::string error;      // set when status is 0
  bool no_retry = false;  // no response, and no later attempt could get one
};

enum class StatusRule : std::uint8_t {
  // AlertNode: 429 stops like any other non-2xx below 500.
  Webhook,
  // The alerts-directory types: 429 is retried like a 5xx.
  Chat,
  // EmailAlertNode: the status is the SMTP reply code; 2xx and 3xx succeed,
  // every other reply is retried.
  Smtp,
};

struct DeliveryPolicy {
  std::uint32_t max_retries = kDefaultMaxRetries;
  StatusRule rule = StatusRule::Chat;
  std::string_view log_target;
  std::string_view log_message;
};

struct DeliveryOutcome {
  bool sent = false;
  std::int64_t response_status = 0;
};

using AttemptFn = std::function<boost::asio::awaitable<AttemptResult>(std::uint32_t n)>;

// Up to max_retries + 1 attempts with the back-off waits on `clock` between
// them. An attempt without a response logs one warning (fields `attempt`
// and `error`) and is retried, unless it says no_retry.
boost::asio::awaitable<DeliveryOutcome> run_delivery(const DeliveryPolicy& policy, common::async::Clock& clock,
                                                     AttemptFn attempt);

// One POST of `body` (JSON) to `url` on `client`: header content-type
// application/json, no redirect followed, the 10-second limit on the whole
// attempt, the response body discarded unread.
boost::asio::awaitable<AttemptResult> post_alert(net::HttpClient& client, const std::string& url,
                                                 const std::string& body);

// The text of `error` with every form of `url` in it cut to its scheme and
// host, and no piece of its user information, path or query left.
std::string url_free_error_text(const net::NetError& error, std::string_view url);
// The same cleaning for any text.
std::string without_url_secrets(std::string text, std::string_view url);

// The alert types' shared client (one per runtime io_context, built on
// first use): requests bounded by 10 seconds and up to 1024 idle
// connections kept for reuse; nullptr when the caller runs on no
// io_context.
boost::asio::awaitable<net::HttpClient*> shared_alert_client();

// The configuration of a client whose requests are bounded by `timeout`
// and whose response bodies are never kept.
net::ClientOptions bounded_client_options(std::chrono::milliseconds timeout);

}  // namespace quorvel::nodes::monitoring
