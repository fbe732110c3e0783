// What the HTTP nodes share around a request: the authentication setting
// (`AuthType`, its parser and `apply_auth`), the conversion of a header map
// given as node input or configuration into request headers, the reading of
// a response into status, headers and body, and the settings every node's
// requests go out with (`build_http_client`).
//
// Requests go through the runtime's shared net::HttpClient, so the client's
// safe forms hold for every node: http and https only, header names and
// values checked before any I/O, a response body cap, redirects followed hop
// by hop without credentials across origins, a zero time limit that has
// already expired, and URLs masked in every error text.
//
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::http {

// The authentication modes. The credentials themselves live beside the
// setting in each node (configuration key `auth_credentials`).
struct AuthBasic {
  friend bool operator==(const AuthBasic&, const AuthBasic&) = default;
};
struct AuthBearer {
  friend bool operator==(const AuthBearer&, const AuthBearer&) = default;
};
struct AuthApiKey {
  std::string header_name;  // as configured, case kept
  friend bool operator==(const AuthApiKey&, const AuthApiKey&) = default;
};
using AuthType = std::variant<AuthBasic, AuthBearer, AuthApiKey>;

// Reads `auth_type` (any case): "basic", "bearer", or "api_key" / "api-key"
// / "apikey", the last three needing a non-empty `header_name`. Errors:
// InvalidInput("auth_header_name", "non-empty header name for api_key
// auth", "empty or missing"); InvalidInput("auth_type", "one of: basic,
// bearer, api_key", <the lower-cased text>).
Result<AuthType, core::NodeError> parse_auth_type(std::string_view auth_type,
                                                  std::optional<std::string_view> header_name);

// Sets the authentication header on `request`, first removing every header
// of that name (ASCII case-insensitive) the request already has, so a header
// given as input never goes beside it: Authorization "Bearer
// <credentials>", Authorization "Basic <Base64 of user:password>" (split
// at the first ':'; without one, the whole text and a ':'), or the named
// header holding the credentials. An API-key header name is also listed
// among the request's credential headers, so a redirect to another origin
// drops it. Nothing is checked here: the client refuses a name or value it
// cannot send, when the request is sent.
void apply_auth(net::Request& request, const AuthType& auth, std::string_view credentials);

// Why the credentials or the API-key header name cannot go on the wire: a
// CR, LF or NUL in either (Basic would hide them in Base64). The text never
// quotes the credentials. Nothing when they may be sent.
std::optional<net::NetError> auth_refusal(const AuthType& auth, std::string_view credentials);

// Request headers from a map of header name to String value, in key order:
// other values are skipped, names are lower-cased and a later name replaces
// an earlier equal one. Errors: InvalidInput("headers", "valid HTTP header
// name", "invalid header name '<key>': invalid HTTP header name");
// InvalidInput("headers", "valid HTTP header value", "invalid header value
// for '<key>': failed to parse header value").
Result<net::Headers, core::NodeError> header_map_from_values(const core::ValueMap& values);

// Sets each of `headers` on `request`, first removing every earlier value
// of that name (ASCII case-insensitive).
void replace_headers(net::Request& request, const net::Headers& headers);

// A response as the nodes hand it on.
struct HttpResponseParts {
  std::uint16_t status = 0;
  core::ValueMap headers;  // lower-case name -> String
  core::Value body;
};

// Status; every header value of visible ASCII and tabs under its
// lower-case name (the last of a repeated name wins, others are skipped);
// the body decoded as UTF-8 with each ill-formed sequence replaced by
// U+FFFD, then parsed as JSON when the first Content-Type value, lower-cased,
// contains "application/json" (a parse failure keeps the text).
HttpResponseParts read_http_response(const net::Response& response);

// The node library's lossy UTF-8 decode and Unicode case mappings
// (support/text_support.hpp), under the names the HTTP family has used.
using nodes::decode_utf8_lossy;
using nodes::unicode_lower;
using nodes::unicode_upper;

// The settings a node's requests are sent with; the connection pool is the
// runtime's shared client.
struct HttpClientSettings {
  std::chrono::milliseconds timeout{30000};
  int max_redirects = 0;  // 0: a redirect is returned as the response
};

inline constexpr std::uint64_t kDefaultTimeoutMs = 30000;
inline constexpr int kMaxRedirects = 10;

// `timeout_ms` (30000 when none; beyond 2^31 - 1 ms, which is longer than
// any transfer may take, it is held there) and up to 10 redirects when
// `follow_redirects`, none otherwise. Never fails today; a failure would be
// ExecutionFailed "failed to build HTTP client: <why>".
Result<HttpClientSettings, core::NodeError> build_http_client(std::optional<std::uint64_t> timeout_ms,
                                                              bool follow_redirects);

}  // namespace quorvel::nodes::http
