// The pieces every minting strategy (Azure Entra, the Google token sources)
// shares: one token request under the request limits, the reading of the
// services' token answers, the secret file reader, Unicode trimming and the
// mint events of the sources that log their own steps.
//
//   auto sent = co_await send_token_request(std::move(request), pool);
//   auto answer = read_token_answer(body, ExpiresIn::Optional);
//
// Every token request has a 30-second limit and a 1 MiB body cap, so a
// silent service cannot hold a cache lock for ever; the caller reports a
// request that runs out as its step's no-response failure.
//
// Thread safety: free functions, reentrant; MintLog is used by one mint.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "common/secret_text.hpp"
#include "net/http_client.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/llm/deployment/env_text.hpp"
#include "tamrix/llm/deployment/token_cache.hpp"

namespace quorvel::tamrix::deployment {

// The limits of every token request.
inline constexpr std::chrono::seconds kTokenRequestTimeout{30};
inline constexpr std::uint64_t kTokenBodyCap = std::uint64_t{1} << 20;
inline constexpr std::chrono::seconds kDefaultTokenLifetime{3600};

// Sends `request` with the limits above, on a client made on the calling
// coroutine's io_context over `pool`. The client's NetError when the
// request fails (Transport when the executor runs on no io_context).
boost::asio::awaitable<Result<net::Response, net::NetError>> send_token_request(
    net::Request request, const std::shared_ptr<net::ConnectionPool>& pool);

// What a token step makes of a failed send: the response arrived but its
// body ran past the cap (the body is unreadable), or none arrived at all.
enum class SendFailure : std::uint8_t { NoResponse, BodyUnreadable };
SendFailure classify(const net::NetError& error) noexcept;

inline bool http_success(int status) noexcept { return status >= 200 && status <= 299; }

// Whole milliseconds since `start`, as event text.
std::string elapsed_ms(common::async::SteadyTime start, const common::async::Clock& clock);

// A lifetime in seconds, capped where nanoseconds end; the cache's expiry
// saturates beyond that anyway.
std::chrono::seconds capped_lifetime(std::uint64_t seconds) noexcept;

// `text` without the Unicode White_Space characters at either end.
std::string_view trim_unicode(std::string_view text) noexcept;

// The whole file at `path` when it is a readable regular file (a directory
// counts as unreadable, not blank) holding valid UTF-8; nothing otherwise.
// The text is held as a secret from the moment it is read.
std::optional<common::SecretText> read_utf8_file(const std::string& path);

// Credential files are small; a longer one is refused rather than read
// without end (a device, a growing log).
inline constexpr std::size_t kCredentialFileMax = 1 << 20;
// The same read, failing with the kind of the failure: "entity not found",
// "not a directory", "permission denied", "is a directory", "invalid data"
// (not UTF-8), "file too large" (past kCredentialFileMax), "invalid input
// parameter" (a NUL in the path) or "uncategorized error". The kind names
// no path.
Result<common::SecretText, std::string_view> read_utf8_file_reporting(const std::string& path);

// How an answer's `expires_in` is read.
enum class ExpiresIn : std::uint8_t {
  Raw,             // any JSON value, kept as its text (Azure's metadata service)
  OptionalOrNull,  // an unsigned integer; absent or null: none
  Optional,        // an unsigned integer; absent: none; null is invalid
  Required,        // an unsigned integer that must be present
};

struct TokenAnswer {
  common::SecretText access_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> expires_raw;  // ExpiresIn::Raw: the value's JSON text
};

// {"access_token": text (required), "expires_in": ...}: one value then
// whitespace only, other members skipped, a repeated or mistyped member
// refused. Nothing when the answer is invalid; the received token is
// zeroed then too.
std::optional<TokenAnswer> read_token_answer(std::string_view body, ExpiresIn rule);

// A POST of `fields` to `url` as application/x-www-form-urlencoded.
net::Request form_post(std::string url, std::vector<std::pair<std::string, std::string>> fields);

// The scopes joined by single spaces, as a token request sends them.
std::string join_scopes(const std::vector<std::string>& scopes);

// A copy of `text` in a buffer of its own length, held as a secret.
common::SecretText exact_secret(std::string_view text);

// The start, error and ok events of a source whose mint logs its own steps
// (the error event of a refused status carries `upstream_status`).
// `context` goes into every event after `auth_strategy_kind`.
class MintLog {
 public:
  MintLog(std::string_view kind, const common::async::Clock& clock, common::log::Fields context = {});
  void start() const;
  void error(std::optional<int> upstream_status = std::nullopt) const;
  void ok() const;

 private:
  common::log::Fields fields(bool with_latency) const;

  std::string_view kind_;
  const common::async::Clock& clock_;
  common::log::Fields context_;
  common::async::SteadyTime started_;
};

// The fixed codes of one token request's three failures.
struct TokenStepCodes {
  std::string_view no_response;  // nothing arrived (also a URL the client refuses, or the time limit)
  std::string_view refused;      // a status outside 200-299; the body is not read
  std::string_view unreadable;   // the body ran past the cap or is no valid answer
};

// Sends `request` (send_token_request) and reads the answer's token, whose
// expiry is the wall clock after the answer plus its `expires_in` (one hour
// when the rule lets it be absent). Failures are
// RejectedByUpstream(kind, code). With `log`, the no-response and refused
// failures log its error event (the latter with `upstream_status`) and a
// success its ok event; an unreadable answer logs nothing. The received
// body and token are zeroed whatever the outcome.
boost::asio::awaitable<Result<MintedToken, AuthError>> request_token(
    net::Request request, const std::shared_ptr<net::ConnectionPool>& pool, std::string_view kind,
    const TokenStepCodes& codes, ExpiresIn rule, const common::async::Clock& clock, const MintLog* log);

}  // namespace quorvel::tamrix::deployment
