// AuthStrategy: how a deployment's requests carry their credential. Just
// before the LLM client sends a request (method, URL, timeout, body and
// extra headers already set) it hands it to apply() on every attempt and
// sends what comes back; a refusal drops the request and is reported as
// the client's Auth error, never retried.
//
//   auto auth = ApiKeyAuth::make("sk-...", ApiKeyPlacement::Bearer);
//   co_await auth->apply(req);   // req + "Authorization: Bearer sk-..."
//   auth->api_key();             // "sk-..."
//
// This header holds the interface and the strategies that send a fixed
// secret; the minting strategies keep their tokens in a TokenCache
// (token_cache.hpp). Strategies are shared by reference count and safe to
// use from any number of tasks and threads at once. A secret is held in a
// common::SecretText, so it is overwritten with zeros when the strategy is
// released; no error, event or debug text ever holds it (errors give its
// length).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret_text.hpp"
#include "net/http_client.hpp"
#include "tamrix/error/auth_error.hpp"

namespace quorvel::tamrix::deployment {

class AuthStrategy {
 public:
  virtual ~AuthStrategy() = default;

  // The request with the credential headers added, or the refusal.
  virtual boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const = 0;
  // The strategy's kind text, e.g. "api_key_bearer"; static.
  virtual std::string_view kind() const noexcept = 0;
  // Makes the next apply() obtain a fresh credential where the strategy
  // can; the fixed-secret strategies succeed without doing anything.
  virtual boost::asio::awaitable<Result<void, AuthError>> invalidate() const = 0;
  // The static key when the strategy holds one that passes the key rule;
  // nothing for a key that breaks it and for every other kind.
  virtual std::optional<std::string> api_key() const = 0;
};

// The key rule of keys and tokens sent in headers: every byte in 0x21-0x7E
// (printable ASCII without space), so a key can never split or smuggle a
// header. An empty key passes.
bool passes_key_rule(std::string_view key) noexcept;

// Requests go out unchanged ("static_none"); one shared instance.
std::shared_ptr<const AuthStrategy> static_none();

// Where an ApiKeyAuth puts its key; the number is the stored value.
enum class ApiKeyPlacement : std::uint8_t {
  Bearer = 0,           // "api_key_bearer": Authorization: Bearer <key>
  XApiKey = 1,          // "api_key_x_api_key": x-api-key
  XGoogApiKey = 2,      // "api_key_x_goog_api_key": x-goog-api-key
  AnthropicHeader = 3,  // "api_key_anthropic": x-api-key, no version header
};

// A fixed API key in one of four placements. apply() refuses a key that
// breaks the key rule with InvalidApiKey (kind text, key length). make()
// takes its argument over and zeroes what the string held.
class ApiKeyAuth final : public AuthStrategy {
 public:
  static std::shared_ptr<const ApiKeyAuth> make(std::string key, ApiKeyPlacement placement);
  // Takes the key over; `key` is left zeroed.
  ApiKeyAuth(std::string&& key, ApiKeyPlacement placement) : key_(std::move(key)), placement_(placement) {}

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override;
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override;

 private:
  common::SecretText key_;
  ApiKeyPlacement placement_;
};

// "anthropic_api_key": "x-api-key" = key, then "anthropic-version" =
// version (sent unchecked; only the key is held to the key rule).
class AnthropicApiKeyAuth final : public AuthStrategy {
 public:
  static constexpr std::string_view kDefaultVersion = "2023-06-01";
  static std::shared_ptr<const AnthropicApiKeyAuth> make(std::string key,
                                                         std::string version = std::string(kDefaultVersion));
  AnthropicApiKeyAuth(std::string&& key, std::string version) : key_(std::move(key)), version_(std::move(version)) {}

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "anthropic_api_key"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override;

 private:
  common::SecretText key_;
  std::string version_;
};

// "aws_bearer_token": the Bedrock bearer token as "Authorization: Bearer
// <token>"; api_key() gives nothing.
class AwsBearerTokenAuth final : public AuthStrategy {
 public:
  static std::shared_ptr<const AwsBearerTokenAuth> make(std::string token);
  explicit AwsBearerTokenAuth(std::string&& token) : token_(std::move(token)) {}

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "aws_bearer_token"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override { return std::nullopt; }

 private:
  common::SecretText token_;
};

// Adds `name: value` to the request and marks the header as a credential,
// so the HTTP client never sends it to another origin. Shared by every
// strategy.
void add_credential_header(net::Request& request, std::string_view name, std::string value);

}  // namespace quorvel::tamrix::deployment
