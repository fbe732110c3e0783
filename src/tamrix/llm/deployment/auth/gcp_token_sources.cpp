/*
 * Mints Google access tokens for three kinds of credential: a service-account key, the instance
 * metadata server and a user's refresh token. In each source, apply() hands the outgoing request
 * to that source's own TokenCache along with a callback to mint(), so the cache decides when a new
 * token is needed and mint() stores nothing itself. A mint opens its log, builds one HTTP request
 * and passes it to request_token with the source's pool, clock and step codes. The service-account
 * path does local work first, because its request carries a JWT signed afresh for that mint.
 */
#include "tamrix/llm/deployment/auth/gcp_token_sources.hpp"

#include <limits>
#include <utility>

#include "auth/jwt.hpp"
#include "core/value/json_writer.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/deployment/auth/token_request.hpp"

namespace quorvel::tamrix::deployment {

namespace asio = boost::asio;
namespace jwt = auth::jwt;

// --- service account ---------------------------------------------------

GcpOauthSource::GcpOauthSource(std::shared_ptr<const ServiceAccountKey> key, std::vector<std::string> scopes,
                               common::async::Clock& clock)
    : key_(std::move(key)),
      scope_(join_scopes(scopes)),
      scopes_hash_(value_fingerprint(scope_)),
      clock_(clock),
      pool_(net::make_connection_pool()),
      cache_("gcp_oauth", clock, TokenCache::Events::ByMint) {}

// The callback holds a bare this, so the source must stay alive until the awaited call has
// finished.
asio::awaitable<Result<net::Request, AuthError>> GcpOauthSource::apply(net::Request request) const {
  co_return co_await cache_.apply(std::move(request), [this] { return mint(); });
}

// Success is returned whatever the cache held; the Result is there to fit the AuthStrategy
// interface.
asio::awaitable<Result<void, AuthError>> GcpOauthSource::invalidate() const {
  co_await cache_.invalidate();
  co_return Result<void, AuthError>{};
}

Result<common::SecretText, AuthError> GcpOauthSource::assertion(std::uint64_t iat) const {
  const auto fail = [](std::string_view code) { return Err(AuthError::rejected_by_upstream("gcp_oauth", std::string(code))); };
  // The token claims one hour of validity: an iat of 1700000000 gives an exp of 1700003600. Within
  // 3600 of the type's maximum the sum would wrap to a small number, long in the past, so exp
  // stays at the maximum instead.
  const std::uint64_t exp = iat > std::numeric_limits<std::uint64_t>::max() - 3600
                                ? std::numeric_limits<std::uint64_t>::max()
                                : iat + 3600;
  // The claims are assembled as JSON text. The three strings go through write_string so that a
  // quote or backslash in the key file cannot break the object, while the two numbers are appended
  // bare because they must be JSON numbers. The audience is the same token_uri that mint() posts
  // to.
  std::string claims = "{\"iss\":";
  core::json::write_string(claims, key_->client_email);
  claims += ",\"scope\":";
  core::json::write_string(claims, scope_);
  claims += ",\"aud\":";
  core::json::write_string(claims, key_->token_uri);
  claims += ",\"exp\":" + std::to_string(exp) + ",\"iat\":" + std::to_string(iat) + "}";
  // The key lives for this call only; OpenSSL clears its private parts
  // when it is freed.
  auto key = jwt::Key::from_pem(key_->private_key.get());
  if (!key) return fail("bf0145ab");
  jwt::Header header;
  header.alg = jwt::Algorithm::RS256;
  // The key id is optional in the key file and is passed on as it stands, present or not.
  header.kid = key_->private_key_id;
  auto signed_jwt = jwt::encode(header, claims, *key);
  if (!signed_jwt) return fail("0076bc59");
  return common::SecretText(std::move(*signed_jwt));
}

asio::awaitable<Result<MintedToken, AuthError>> GcpOauthSource::mint() const {
  // The log lives in this coroutine's frame because request_token receives its address and uses it
  // while the exchange is still running.
  const MintLog log("gcp_oauth", clock_, {{"scopes_hash", scopes_hash_}});
  log.start();
  const auto now = clock_.system_now();
  // This check must come before the cast to unsigned below: a clock one second before the epoch
  // would otherwise turn -1 into 18446744073709551615 and be signed as the issue time.
  if (now < common::async::SystemTime{}) co_return Err(AuthError::rejected_by_upstream("gcp_oauth", "abe9fbea"));
  const auto iat = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  auto made = assertion(iat);
  if (!made) co_return Err(std::move(made).error());
  common::SecretText signed_jwt = std::move(*made);
  auto request = form_post(key_->token_uri, {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                             {"assertion", signed_jwt.get()}});
  // The three codes stand for no response, a refused status and an unusable answer, in that order;
  // swapping them would misreport the failing step.
  co_return co_await request_token(std::move(request), pool_, "gcp_oauth", {"048a6182", "462d882c", "e7c34e29"},
                                   ExpiresIn::Required, clock_, &log);
}

// --- metadata server ---------------------------------------------------

GcpMetadataSource::GcpMetadataSource(common::async::Clock& clock)
    : clock_(clock), pool_(net::make_connection_pool()), cache_("gcp_metadata", clock, TokenCache::Events::ByMint) {}

std::string GcpMetadataSource::token_url() {
  return "http://" + std::string(kGoogleMetadataHost) +
         "/computeMetadata/v1/instance/service-accounts/default/token";
}

asio::awaitable<Result<net::Request, AuthError>> GcpMetadataSource::apply(net::Request request) const {
  co_return co_await cache_.apply(std::move(request), [this] { return mint(); });
}

asio::awaitable<Result<void, AuthError>> GcpMetadataSource::invalidate() const {
  co_await cache_.invalidate();
  co_return Result<void, AuthError>{};
}

// No secret is sent here: the server identifies the instance by where the request comes from, so
// the source holds no credential of its own.
asio::awaitable<Result<MintedToken, AuthError>> GcpMetadataSource::mint() const {
  const MintLog log("gcp_metadata", clock_);
  log.start();
  net::Request request;
  request.method = "GET";
  request.url = token_url();
  // The metadata server refuses requests that lack this header.
  request.headers.push_back({"Metadata-Flavor", "Google"});
  co_return co_await request_token(std::move(request), pool_, "gcp_metadata", {"167c372e", "d9996830", "7283d7e7"},
                                   ExpiresIn::Optional, clock_, &log);
}

// --- authorized user ---------------------------------------------------

GcpAuthorizedUserSource::GcpAuthorizedUserSource(AuthorizedUser user, common::async::Clock& clock)
    : user_(std::move(user)),
      clock_(clock),
      pool_(net::make_connection_pool()),
      cache_("gcp_authorized_user", clock, TokenCache::Events::ByMint) {}

asio::awaitable<Result<net::Request, AuthError>> GcpAuthorizedUserSource::apply(net::Request request) const {
  co_return co_await cache_.apply(std::move(request), [this] { return mint(); });
}

asio::awaitable<Result<void, AuthError>> GcpAuthorizedUserSource::invalidate() const {
  co_await cache_.invalidate();
  co_return Result<void, AuthError>{};
}

// The stored user is not changed by a mint, so the same refresh token is sent each time; a
// replacement token in the answer would not be picked up by this source.
asio::awaitable<Result<MintedToken, AuthError>> GcpAuthorizedUserSource::mint() const {
  const MintLog log("gcp_authorized_user", clock_);
  log.start();
  auto request = form_post(user_.token_uri, {{"grant_type", "refresh_token"},
                                             {"client_id", user_.client_id},
                                             {"client_secret", user_.client_secret.get()},
                                             {"refresh_token", user_.refresh_token.get()}});
  // An answer without expires_in is accepted here and given the default of 3600 s, whereas the
  // service-account exchange treats the same answer as a failure.
  co_return co_await request_token(std::move(request), pool_, "gcp_authorized_user",
                                   {"493762ec", "a4e868b6", "3c571da5"}, ExpiresIn::Optional, clock_, &log);
}

}  // namespace quorvel::tamrix::deployment
