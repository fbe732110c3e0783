// The Google token sources that mint with one request: GcpOauthSource
// ("gcp_oauth", a service-account key signed into a JWT bearer grant),
// GcpMetadataSource ("gcp_metadata", the instance metadata server) and
// GcpAuthorizedUserSource ("gcp_authorized_user", a user's refresh token).
// Each puts "Authorization: Bearer <token>" on requests from its
// TokenCache, minting when the cached token has 60 seconds or less left.
//
//   auto auth = gcp_token_source_from_json(text);  // gcp_credentials.hpp
//   co_await (*auth)->apply(req);                   // req + Authorization: Bearer <token>
//
// A mint logs "auth.<kind>.mint.start", then ".ok" or, for a request that
// got no answer or a refused status, ".error" (with `upstream_status` for
// the latter); the service-account events carry `scopes_hash`. Failures
// are RejectedByUpstream(kind, <step code>); no key, secret, token or
// service text reaches an error or event. Every request has the limits of
// token_request.hpp (30 s, 1 MiB) and is never retried. Decoded keys,
// signed assertions, received bodies and tokens are zeroed when their step
// ends; the form copies handed to the HTTP client are freed by it unzeroed.
//
// Thread safety: shared by reference count; apply() and invalidate() may
// run from any number of tasks (the cache serialises mints). A mint must
// run on an io_context executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "net/http_client.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"
#include "tamrix/llm/deployment/token_cache.hpp"

namespace quorvel::tamrix::deployment {

class GcpOauthSource final : public AuthStrategy {
 public:
  // `clock` gives the JWT's `iat` and the expiries; it must outlive the source.
  GcpOauthSource(std::shared_ptr<const ServiceAccountKey> key, std::vector<std::string> scopes,
                 common::async::Clock& clock = common::async::system_clock());

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "gcp_oauth"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override { return std::nullopt; }

  // One JWT bearer exchange at the key's token_uri. Codes: abe9fbea (clock
  // before the epoch), bf0145ab (key not PEM), 0076bc59 (signing),
  // 048a6182 (no response), 462d882c (status), e7c34e29 (answer; its
  // `expires_in` is required).
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint() const;

  // The FNV fingerprint of the scopes joined by spaces.
  const std::string& scopes_hash() const noexcept { return scopes_hash_; }

 private:
  // The signed JWT for the wall-clock second `iat`.
  Result<common::SecretText, AuthError> assertion(std::uint64_t iat) const;

  std::shared_ptr<const ServiceAccountKey> key_;
  std::string scope_;
  std::string scopes_hash_;
  common::async::Clock& clock_;
  std::shared_ptr<net::ConnectionPool> pool_;
  mutable TokenCache cache_;
};

class GcpMetadataSource final : public AuthStrategy {
 public:
  explicit GcpMetadataSource(common::async::Clock& clock = common::async::system_clock());

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "gcp_metadata"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override { return std::nullopt; }

  // One GET of the default service account's token with
  // "Metadata-Flavor: Google". Codes: 167c372e (no response), d9996830
  // (status), 7283d7e7 (answer; `expires_in` defaults to 3600 s).
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint() const;

  // "http://metadata.google.internal/computeMetadata/v1/instance/service-accounts/default/token".
  static std::string token_url();

 private:
  common::async::Clock& clock_;
  std::shared_ptr<net::ConnectionPool> pool_;
  mutable TokenCache cache_;
};

class GcpAuthorizedUserSource final : public AuthStrategy {
 public:
  GcpAuthorizedUserSource(AuthorizedUser user, common::async::Clock& clock = common::async::system_clock());

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "gcp_authorized_user"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override { return std::nullopt; }

  // One refresh-token grant at token_uri. Codes: 493762ec (no response),
  // a4e868b6 (status), 3c571da5 (answer; `expires_in` defaults to 3600 s).
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint() const;

 private:
  AuthorizedUser user_;
  common::async::Clock& clock_;
  std::shared_ptr<net::ConnectionPool> pool_;
  mutable TokenCache cache_;
};

}  // namespace quorvel::tamrix::deployment
