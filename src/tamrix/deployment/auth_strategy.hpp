// AuthStrategy: how a deployment's requests carry their credential. The
// client hands each prepared request (method, URL, timeout, body and extra
// headers already set) to apply() on every attempt and sends what comes
// back; a refusal is reported as the client's Auth error, never retried.
//
//   auto auth = ApiKeyAuth::make("sk-...", ApiKeyPlacement::Bearer);
//   auth->api_key();             // "sk-..."
//   co_await auth->apply(req);   // req + "Authorization: Bearer sk-..."
//
// Strategies are immutable once built and shared by reference count: any
// number of requests may apply one at once from any thread. A fixed-secret
// strategy overwrites its key with zeros when it is released.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "net/http_client.hpp"

namespace quorvel::tamrix::deployment {

struct AuthErrorKinds {
  enum class Kind : std::uint8_t { Refused };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Refused, "Refused"},
  };
};

// Why a strategy could not put its credential on a request; the display
// text is the strategy's own message, which never holds the secret.
class AuthError : public common::MessageError<AuthErrorKinds> {
 public:
  static AuthError refused(std::string message) { return AuthError(Kind::Refused, std::move(message)); }

 private:
  using MessageError::MessageError;
};

class AuthStrategy {
 public:
  virtual ~AuthStrategy() = default;

  // The request with the credential headers added, or the refusal; the
  // request is not sent on a refusal.
  virtual boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const = 0;
  // The strategy's kind text, e.g. "api_key_bearer", for errors and events.
  virtual std::string_view kind() const noexcept = 0;
  // The static key the strategy sends, when it holds one that passes the
  // key rule (printable ASCII, nothing else); nothing for every other kind.
  virtual std::optional<std::string> api_key() const = 0;
};

// Requests go out without credentials ("static_none").
std::shared_ptr<const AuthStrategy> static_none_auth();

// Where an ApiKeyAuth puts its key.
enum class ApiKeyPlacement : std::uint8_t {
  Bearer,          // "api_key_bearer": Authorization: Bearer <key>
  XApiKey,         // "api_key_x_api_key": x-api-key
  XGoogApiKey,     // "api_key_x_goog_api_key": x-goog-api-key
  AnthropicHeader  // "api_key_anthropic": x-api-key, no version header
};

// A fixed API key in one of four placements.
class ApiKeyAuth final : public AuthStrategy {
 public:
  static std::shared_ptr<const ApiKeyAuth> make(std::string key, ApiKeyPlacement placement);
  ApiKeyAuth(std::string key, ApiKeyPlacement placement) : key_(std::move(key)), placement_(placement) {}
  ~ApiKeyAuth() override;
  ApiKeyAuth(const ApiKeyAuth&) = delete;
  ApiKeyAuth& operator=(const ApiKeyAuth&) = delete;

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override;
  std::optional<std::string> api_key() const override;

 private:
  std::string key_;
  ApiKeyPlacement placement_;
};

// The key rule of static keys: non-empty, printable ASCII (0x20-0x7E) only,
// so a key can never split or smuggle a header.
bool is_sendable_key(std::string_view key) noexcept;

}  // namespace quorvel::tamrix::deployment
