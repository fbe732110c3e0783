// The asynchronous OIDC flows that reach the token endpoint: the
// authorization-code exchange that completes a login and the
// refresh-token grant that renews a session.
//
//   auto provider = std::make_shared<const SsoProvider>(*SsoProvider::create(config));
//   auto session = co_await handle_callback_async(io, provider, callback_json, state, nonce, verifier, {});
//   auto renewed = co_await refresh_session_async(io, provider, *session, {});
//
// A request is a form POST (client_secret_post: the client id and secret
// travel in the body, no Authorization header) on a client of its own with
// the network's time-out, no redirect followed and the answer capped at
// 1,048,576 bytes whatever its status. The client secret never travels over
// plain http except to a loopback host (127.0.0.0/8, [::1], "localhost"):
// such an endpoint is refused before any I/O. The token endpoint itself is
// not address-guarded (the key-set download is, key_set_fetch.hpp).
// Nothing is retried. URLs in messages have their secrets masked; form and
// response bodies are never logged.
//
// Each operation holds the provider for its whole run and only reads it
// (the key-set cache aside). Any number may run at once on `io`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "enterprise/sso/key_set_fetch.hpp"
#include "enterprise/sso/login_completion.hpp"
#include "enterprise/sso/sso_error.hpp"
#include "enterprise/sso/sso_provider.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::enterprise::sso {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Configuration "token endpoint must use https to carry client_secret
// (plain http is allowed only to a loopback host)" for any URL but an https
// one or an http one to a loopback host (one that does not parse included).
Result<void, SsoError> check_secret_transport(std::string_view token_endpoint);

// POSTs `fields` in order, form-encoded, to `url` and reads the answer.
// Errors: ProviderUnavailable "token request to '<url>' failed: <why>";
// Token "token response body exceeds the 1048576-byte cap", "token response
// body is not valid UTF-8: ...", "failed to parse token response: ..." (a
// 2xx answer that is no token response); for another status Authentication
// "token endpoint returned OAuth2 error '<error>': <error_description or
// 'no description'>" when the body is a JSON object with a string "error",
// else ProviderUnavailable "token endpoint '<url>' returned HTTP <code>
// <reason>".
boost::asio::awaitable<Result<OidcTokenResponse, SsoError>> post_token_request(boost::asio::io_context& io,
                                                                               std::string url, FormFields fields,
                                                                               std::chrono::milliseconds timeout);

// validate_state first (nothing is read before it); a SAML provider goes on
// with handle_saml_callback; an OIDC callback carrying a token response is
// completed without the token endpoint; a code is exchanged at the
// discovery document's token_endpoint with grant_type, code, redirect_uri,
// client_id, client_secret (sent even when empty) and code_verifier when
// given, then completed with complete_login_async and `expected_nonce`.
boost::asio::awaitable<Result<SsoSession, SsoError>> handle_callback_async(
    boost::asio::io_context& io, std::shared_ptr<const SsoProvider> provider, std::string callback_data,
    std::string expected_state, std::optional<std::string> expected_nonce, std::optional<std::string> code_verifier,
    OidcNetwork network);

// The refresh-token grant (grant_type, refresh_token, client_id,
// client_secret; no scope). Session "SAML 2.0 does not support session
// refresh; re-authenticate via login_url()" and "cannot refresh OIDC
// session without a refresh token" come before the discovery document is
// consulted. An answer without refresh_token keeps the session's; one with
// an ID token is completed into a new session (no nonce expected); one
// without replaces the token, the refresh token and expires_at (now +
// expires_in, or an hour when absent or out of range) of the old session.
// A failure leaves the caller's session as it was.
boost::asio::awaitable<Result<SsoSession, SsoError>> refresh_session_async(boost::asio::io_context& io,
                                                                           std::shared_ptr<const SsoProvider> provider,
                                                                           SsoSession session, OidcNetwork network);

}  // namespace quorvel::enterprise::sso
