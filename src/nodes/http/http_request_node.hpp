// HTTPRequestNode: one HTTP request per execution, built from the node's
// configuration and its inputs, retried with exponential back-off on send
// failures and 5xx statuses, and answered with status, headers, body and
// the whole duration. A request the client refuses before any I/O (invalid
// URL, unsupported scheme, invalid header or request) fails at once: every
// retry would meet the same refusal.
//
// Configuration (read once; a key of the wrong kind counts as absent):
// `method` ("GET", upper-cased, checked at execution), `timeout_ms` (30000),
// `max_retries` (3, its low 32 bits), `retry_backoff_ms` (1000),
// `follow_redirects` (true: up to 10), `default_headers`, `auth_type`,
// `auth_credentials`, `auth_header_name`. Creation fails only on a bad
// `auth_type` or an api_key mode without a header name.
//
// Execution: MissingInput "url" without a String url; InvalidInput "method"
// for a method outside GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS (nothing
// is sent); the InvalidInput of header_map_from_values for a bad default or
// input header (nothing is sent); ExecutionFailed "HTTP <method> <url>
// failed: <why>" when the last attempt cannot be sent, the client's error
// as its source; ExecutionFailed
// "failed to read response body: <why>" for a body over the client's cap.
// Every status that arrives on the last attempt, 5xx included, is an
// output. URLs in messages are masked; the credentials are never shown.
//
// Thread safety: one node serves concurrent executions; it holds only its
// immutable settings, and its requests go through the runtime's shared
// client (connection reuse across executions and runs).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"
#include "nodes/http/auth.hpp"

namespace quorvel::nodes::http {

inline constexpr std::uint64_t kBackoffCapMs = 60000;

// The wait before attempt `attempt` (1 for the first retry):
// base × 2^(attempt−1) in unsigned 64 bits, saturating; at most 60000;
// times 0.9 on odd attempts and 1.1 on even ones, truncated; at least 1.
// Defaults (1000) give 900, 2200, 3600.
std::uint64_t backoff_delay_ms(std::uint64_t base_ms, std::uint32_t attempt) noexcept;

// The text a query value is sent as: "true"/"false", the decimal integer,
// the shortest float text that reads back the same, written without an
// exponent, or the String itself; nothing for Null, Bytes, Array and
// Object, which are left out of the query.
std::optional<std::string> query_value_text(const core::Value& value);

// `url` with the entries of `params`, in key order, appended to its query
// as form-urlencoded pairs after whatever query it has. A URL that does not
// parse comes back as it is (sending it fails); with no pair to add the URL
// is unchanged.
std::string append_query_params(const std::string& url, const core::ValueMap& params);

// Puts `body` on `request`: a String as its text and Bytes as they are,
// both without a content type; any other value (Null too) as compact JSON
// with content-type application/json unless the request already has one.
void set_request_body(net::Request& request, const core::Value& body);

// The node's settings as read from a configuration.
struct HttpRequestSettings {
  std::string method = "GET";
  std::optional<std::string> auth_credentials;
  std::optional<AuthType> auth;
  std::optional<core::ValueMap> default_headers;  // only a non-empty object
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
  std::uint64_t retry_backoff_ms = 1000;
  std::uint32_t max_retries = 3;
  bool follow_redirects = true;
  HttpClientSettings client;
};

// Reads the configuration (none: every default). Fails with the errors of
// parse_auth_type or build_http_client.
Result<HttpRequestSettings, core::NodeError> http_request_settings(const core::ValueMap* config);

// What an execution takes from its inputs before the body runs: `url` and
// `method` (upper-cased) only as Strings, `headers` and `query_params` only
// as Objects, `body` as any value, Null included.
struct HttpRequestInputs {
  std::optional<std::string> url;
  std::optional<core::Value> body;
  std::optional<core::ValueMap> headers;
  std::optional<core::ValueMap> query_params;
  std::optional<std::string> method;
};
HttpRequestInputs take_http_request_inputs(const core::ValueMap& inputs);

// The node built from `settings`.
std::shared_ptr<const core::Node> make_http_request_node(HttpRequestSettings settings);

core::NodeMetadata http_request_metadata();
std::unique_ptr<core::NodeFactory> make_http_request_node_factory();

}  // namespace quorvel::nodes::http
