// GcpWorkloadIdentitySource: the "gcp_workload_identity" credential of a
// workload outside Google Cloud. At each mint it reads the subject token
// another identity provider issued (a file, or a URL with its headers),
// trades it for a Google access token at the security token service
// (OAuth 2.0 Token Exchange) and, when the file asks, trades that once more
// for a service account's token (impersonation). Tokens are cached in a
// TokenCache, which logs the mint's start, ok and error events.
//
//   auto auth = gcp_external_account_from_json(text);  // gcp_credentials.hpp
//   co_await (*auth)->apply(req);                       // req + Authorization: Bearer <token>
//
// Every request has the limits of token_request.hpp (30 s, 1 MiB) and is
// never retried; the URLs are used as the file gives them. Failures are
// RejectedByUpstream("gcp_workload_identity", <step code>); no file, server,
// reader or network text reaches an error or event. The subject token, the
// exchanged token and the impersonated answer are zeroed when the mint
// ends; the copies handed to the HTTP client are freed by it unzeroed.
//
// Thread safety: shared by reference count; apply() and invalidate() may
// run from any number of tasks (the cache serialises mints). A mint must
// run on an io_context executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/secret_text.hpp"
#include "net/http_client.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"
#include "tamrix/llm/deployment/token_cache.hpp"

namespace quorvel::tamrix::deployment {

class GcpWorkloadIdentitySource final : public AuthStrategy {
 public:
  // `clock` gives the expiries and must outlive the source.
  GcpWorkloadIdentitySource(ExternalAccount account, std::vector<std::string> scopes,
                            common::async::Clock& clock = common::async::system_clock());

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "gcp_workload_identity"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override { return std::nullopt; }

  // Subject token, exchange and impersonation. Codes: 840f8e13 (file
  // unreadable), 851d0733 / 96771f3d / 402a4772 (subject URL: no response,
  // status, body), those of parse_subject_token, 6672808f / 2ca878b1 /
  // 23bb851a (exchange), 9a1ae357 / 00d98509 / 092538d2 (impersonation).
  // An impersonated token expires at its `expireTime` (whole seconds, after
  // the epoch), else an hour from now.
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint() const;

 private:
  boost::asio::awaitable<Result<common::SecretText, AuthError>> subject_token() const;
  boost::asio::awaitable<Result<MintedToken, AuthError>> impersonate(const common::SecretText& access_token) const;

  ExternalAccount account_;
  std::vector<std::string> scopes_;
  common::async::Clock& clock_;
  std::shared_ptr<net::ConnectionPool> pool_;
  mutable TokenCache cache_;
};

// The subject token in `content`: text mode trims Unicode white space
// (2e189190 when nothing is left); JSON mode wants one JSON document
// (b739c033 otherwise) that is an object whose member of the format's
// field name is a non-empty text, taken untrimmed (9d91a0ad otherwise).
Result<common::SecretText, AuthError> parse_subject_token(std::string_view content, const SubjectTokenFormat& format);

}  // namespace quorvel::tamrix::deployment
