/*
 * Verifies ID tokens and completes logins when the key set may first have to be downloaded.
 * complete_login_async calls verify_id_token_async, which settles HS* tokens at once and otherwise
 * uses the installed key set or asks obtain_key_set. That function looks in the provider's cache
 * before download_key_set checks the URI, sends the request prepared by guarded_request and parses
 * the answer. The cache is the only state that concurrent runs share, and it is written only after
 * a download has parsed.
 */
#include "enterprise/sso/key_set_fetch.hpp"

#include <boost/asio/io_context.hpp>

#include <utility>

#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "common/utf8.hpp"
#include "enterprise/sso/outbound_guard.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/url.hpp"

namespace quorvel::enterprise::sso {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kNoDiscovery =
    "OIDC discovery document not loaded; call set_discovery() or fetch_discovery()";

// The request for a checked jwks_uri: its host as judged (a numeric IPv4
// spelling as the dotted address it stands for), and for a host name the
// pin to the addresses that passed the guard.
asio::awaitable<Result<net::Request, SsoError>> guarded_request(const std::string& uri, const OidcNetwork& network) {
  const std::string shown = common::redact::mask_url_secrets(uri);
  const auto failed = [&shown](const std::string& why) {
    return SsoError::provider_unavailable("JWKS fetch from '" + shown + "' failed: " + why);
  };
  auto url = net::parse_url(uri);
  if (!url) co_return Err(failed(url.error().to_string()));
  auto host = net::serialize_url_host(url->host);
  if (!host) co_return Err(failed(host.error()));
  url->host = *host;
  net::Request request;
  request.method = "GET";
  request.url = url->serialize();
  request.timeout = network.timeout;
  request.max_body_bytes = kMaxIdpBodyBytes;
  // A redirect could lead to a host that has not passed the checks made on this one.
  request.max_redirects = 0;
  // A literal address needs no lookup and gets no pin, so the caller must have run check_jwks_uri
  // on the URI first.
  if (!net::host_address(*host)) {
    auto kept = co_await net::resolve_guarded(network.resolver, *host, url->effective_port(), false);
    if (!kept) {
      if (kept.error().reason == net::GuardedResolveFailure::Reason::ResolveFailed) {
        co_return Err(failed("DNS resolution for '" + *host + "' failed: " + kept.error().message));
      }
      co_return Err(
          failed("DNS resolution for '" + *host + "' returned only private/blocked IP addresses (SSRF blocked)"));
    }
    // Without the pin the client would look the name up again, and the second answer could differ
    // from the one the guard accepted.
    request.pins.push_back(std::move(kept->pin));
  }
  co_return request;
}

asio::awaitable<Result<KeySet, SsoError>> download_key_set(asio::io_context& io, const SsoProvider& provider,
                                                           const std::string& uri, const OidcNetwork& network) {
  if (auto refused = check_jwks_uri(uri); !refused) co_return Err(std::move(refused).error());
  common::log::debug(kSsoTarget, "auto-fetching OIDC JWKS from discovery jwks_uri");
  auto request = co_await guarded_request(uri, network);
  if (!request) co_return Err(std::move(request).error());
  const std::string shown = common::redact::mask_url_secrets(uri);
  net::ClientOptions options;
  options.timeout = network.timeout;
  options.max_body_bytes = kMaxIdpBodyBytes;
  net::HttpClient client(io, options);
  auto sent = co_await client.send(std::move(*request));
  if (!sent) {
    // The error kind tells the cases apart: an answer that arrived but cannot be used (too large,
    // not UTF-8, not a key set) is a Token error, while a failed exchange or a status outside 200
    // to 299 is ProviderUnavailable.
    if (sent.error().kind() == net::NetError::Kind::BodyTooLarge) {
      co_return Err(SsoError::token("JWKS response body exceeds the 1048576-byte cap"));
    }
    co_return Err(SsoError::provider_unavailable("JWKS fetch from '" + shown + "' failed: " + sent.error().to_string()));
  }
  if (sent->status < 200 || sent->status > 299) {
    co_return Err(SsoError::provider_unavailable("JWKS fetch from '" + shown + "' returned HTTP " +
                                                 net::status_text(sent->status)));
  }
  if (const auto fault = common::first_utf8_fault(sent->body)) {
    co_return Err(SsoError::token("JWKS response body is not valid UTF-8: invalid UTF-8 sequence starting at byte " +
                                  std::to_string(fault->valid_up_to)));
  }
  auto keys = parse_key_set(sent->body, provider.clock());
  if (!keys) co_return Err(SsoError::token(std::string(keys.error().message())));
  common::log::debug(kSsoTarget, "auto-fetched OIDC JWKS (SSRF-guarded)", {{"keys", std::to_string(keys->keys.size())}});
  co_return std::move(keys).value();
}

}  // namespace

asio::awaitable<Result<KeySet, SsoError>> obtain_key_set(asio::io_context& io,
                                                         std::shared_ptr<const SsoProvider> provider,
                                                         OidcNetwork network) {
  // This pointer stays valid across the co_await below because the coroutine holds `provider` by
  // value.
  const OidcHandler* handler = provider->oidc();
  if (handler == nullptr) co_return Err(SsoError::configuration("OIDC handler not initialized"));
  if (!handler->discovery) co_return Err(SsoError::configuration(std::string(kNoDiscovery)));
  // One copy of the URI serves the lookup, the download and the store, so an entry is filed under
  // the address it was fetched from.
  const std::string uri = handler->discovery->jwks_uri;
  if (auto cached = handler->key_set_cache->fresh(uri, provider->clock().steady_now())) co_return std::move(*cached);
  auto keys = co_await download_key_set(io, *provider, uri, network);
  if (!keys) co_return Err(std::move(keys).error());
  // The clock is read again after the download, so the lifetime starts at its end: a download that
  // runs from 0 s to 4 s is served until just before 304 s. The keys are copied because they are
  // also returned.
  handler->key_set_cache->store(uri, *keys, provider->clock().steady_now());
  co_return std::move(keys).value();
}

asio::awaitable<Result<OidcIdTokenClaims, SsoError>> verify_id_token_async(asio::io_context& io,
                                                                           std::shared_ptr<const SsoProvider> provider,
                                                                           std::string token, OidcNetwork network) {
  auto claims = verify_id_token_unless_key_set(*provider, token);
  if (!claims) co_return Err(std::move(claims).error());
  if (*claims) co_return std::move(**claims);
  // Dereferenced without a test because the call above has already refused a provider that has no
  // OIDC handler.
  const OidcHandler& handler = *provider->oidc();
  // An installed set is final: if it lacks the token's kid, that error is returned and no download
  // is tried.
  if (handler.configured_key_set) {
    co_return verify_id_token_with_key_set(provider->config(), token, *handler.configured_key_set, provider->clock());
  }
  auto keys = co_await obtain_key_set(io, provider, std::move(network));
  if (!keys) co_return Err(std::move(keys).error());
  co_return verify_id_token_with_key_set(provider->config(), token, *keys, provider->clock());
}

asio::awaitable<Result<SsoSession, SsoError>> complete_login_async(asio::io_context& io,
                                                                   std::shared_ptr<const SsoProvider> provider,
                                                                   OidcTokenResponse response,
                                                                   std::optional<std::string> expected_nonce,
                                                                   OidcNetwork network) {
  // The nonce plays no part in this step; finish_login receives it together with the verified
  // claims. The token is copied out of `response`, which finish_login still needs whole.
  auto claims = co_await verify_id_token_async(io, provider, response.id_token, std::move(network));
  if (!claims) co_return Err(std::move(claims).error());
  co_return finish_login(*provider, *claims, response, expected_nonce);
}

}  // namespace quorvel::enterprise::sso
