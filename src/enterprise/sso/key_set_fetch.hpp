// The asynchronous side of ID-token verification: the key set downloaded
// from the discovery document's jwks_uri when none was installed, kept for
// five minutes, and the login completion over it.
//
//   OidcNetwork network;                       // 10 s, the system resolver
//   auto keys = co_await obtain_key_set(io, provider, network);
//
// The download is fenced: check_jwks_uri (outbound_guard.hpp) before any
// I/O; the host name resolved by net::resolve_guarded, blocked answers
// dropped and the request pinned to the kept ones, so the address checked
// is the address dialled; no redirect followed; no proxy; the body capped
// at 1,048,576 bytes. Downloads are not coalesced: callers that find no
// fresh entry each download, and the last to finish is kept. Nothing is
// retried. URLs in messages and events have their secrets masked; bodies
// are never logged. Events go to "quorvel_enterprise::sso".
//
// Each operation holds the provider for its whole run. Any number may run
// at once on `io`; they share only the provider's key-set cache.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "enterprise/sso/id_token.hpp"
#include "enterprise/sso/key_set.hpp"
#include "enterprise/sso/login_completion.hpp"
#include "enterprise/sso/sso_error.hpp"
#include "enterprise/sso/sso_provider.hpp"
#include "net/address_guard.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::enterprise::sso {

inline constexpr std::string_view kSsoTarget = "quorvel_enterprise::sso";
// The cap on a key-set or token-endpoint answer, whatever its status.
inline constexpr std::uint64_t kMaxIdpBodyBytes = 1048576;

// How the asynchronous flows reach the identity provider.
struct OidcNetwork {
  // The total time of each request (connecting, sending, the whole body).
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Looks the key-set host up; empty: the system resolver. Tests stand in
  // one that answers a documentation address for their fake's name.
  net::AddressResolver resolver;
};

// The key set to verify with: a fresh cached one for the discovery
// document's jwks_uri, else a download (stored on success). Errors:
// Configuration "OIDC discovery document not loaded; call set_discovery()
// or fetch_discovery()" and the guard's refusals; ProviderUnavailable "JWKS
// fetch from '<uri>' failed: <why>" (the client's error, or "DNS resolution
// for '<host>' returned only private/blocked IP addresses (SSRF blocked)")
// and "JWKS fetch from '<uri>' returned HTTP <code> <reason>"; Token "JWKS
// response body exceeds the 1048576-byte cap", "JWKS response body is not
// valid UTF-8: ..." and parse_key_set's texts. A failure leaves the cache
// as it was. Logs DEBUG "auto-fetching OIDC JWKS from discovery jwks_uri"
// before a download and "auto-fetched OIDC JWKS (SSRF-guarded)" (keys=N)
// after it.
boost::asio::awaitable<Result<KeySet, SsoError>> obtain_key_set(boost::asio::io_context& io,
                                                                std::shared_ptr<const SsoProvider> provider,
                                                                OidcNetwork network);

// verify_id_token, except that an asymmetric token with no installed key
// set is verified against obtain_key_set's.
boost::asio::awaitable<Result<OidcIdTokenClaims, SsoError>> verify_id_token_async(
    boost::asio::io_context& io, std::shared_ptr<const SsoProvider> provider, std::string token, OidcNetwork network);

// complete_login over verify_id_token_async.
boost::asio::awaitable<Result<SsoSession, SsoError>> complete_login_async(boost::asio::io_context& io,
                                                                          std::shared_ptr<const SsoProvider> provider,
                                                                          OidcTokenResponse response,
                                                                          std::optional<std::string> expected_nonce,
                                                                          OidcNetwork network);

}  // namespace quorvel::enterprise::sso
