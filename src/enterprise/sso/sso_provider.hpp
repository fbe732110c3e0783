// SsoProvider: single sign-on against one identity provider (IdP) speaking
// OpenID Connect or SAML 2.0. The front header of enterprise/sso.
//
// A provider validates its configuration once (create), builds the login
// URLs a web application redirects to (a CSRF state, and for OIDC a nonce
// and a PKCE challenge when asked), turns callbacks into sessions
// (callback.hpp), builds the logout URL and holds the discovery document
// and key set the application installs (key_set.hpp). Nothing here touches
// the network: the synchronous path verifies ID tokens against installed
// documents only (id_token.hpp); the asynchronous flows exchange codes and
// refresh tokens at the token endpoint and download the key set behind the
// address guard (token_exchange.hpp, key_set_fetch.hpp).
//
//   auto provider = SsoProvider::create(config);            // or SsoError
//   provider->set_oidc_discovery(discovery);
//   provider->set_oidc_jwks(*parse_key_set(jwks_json));
//   auto login = provider->login_url_with_pkce_and_nonce();  // keep state, verifier, nonce
//   auto session = handle_callback_with_state(*provider, callback_json, login->state, login->nonce);
//
// Every failure is an SsoError value with a fixed message (sso_error.hpp);
// a failed call leaves the provider unchanged. No message, log event or
// debug form holds the client secret, a token, a code verifier or a nonce.
// Log events go to "quorvel_enterprise::sso::provider" and
// "quorvel_enterprise::sso::oidc". Time comes from the Clock given at
// creation, which must outlive the provider.
//
// Thread safety: const members may run on any number of threads at once;
// the two setters need the provider to themselves.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "enterprise/sso/key_set.hpp"
#include "enterprise/sso/saml/saml_handler.hpp"
#include "enterprise/sso/sso_error.hpp"
#include "enterprise/sso/sso_records.hpp"

namespace quorvel::enterprise::sso {

inline constexpr std::string_view kProviderTarget = "quorvel_enterprise::sso::provider";
inline constexpr std::string_view kOidcTarget = "quorvel_enterprise::sso::oidc";

// What an OIDC provider holds beside its configuration. Both slots start
// absent and are replaced whole by the provider's setters.
// The key-set cache is the one part the asynchronous flows update; copies
// of a provider share it.
struct OidcHandler {
  std::optional<OidcDiscovery> discovery;
  std::optional<KeySet> configured_key_set;
  std::shared_ptr<KeySetCache> key_set_cache = std::make_shared<KeySetCache>();
};

// A login URL with the values embedded in it (before percent-encoding),
// which the caller keeps for the callback. Only the values the operation
// generated are present.
struct LoginRequest {
  std::string url;
  std::string state;
  std::optional<std::string> code_verifier;
  std::optional<std::string> nonce;
};

// "_req-" and a fresh lower-case version-4 UUID: a SAML request id (41
// characters).
std::string saml_request_id();

class SsoProvider {
 public:
  // Validates `config` (first failure only, all Configuration): empty
  // provider_name, client_id, redirect_uri, attribute_mapping.user_id,
  // attribute_mapping.email ("<field> must not be empty"); OIDC without
  // client_secret ("client_secret is required for OIDC protocol"; an empty
  // secret passes); SAML without metadata_url, or with a certificate absent
  // or blank; a redirect_uri that does not begin with "https://" or
  // "http://localhost" ("redirect_uri must use HTTPS (or http://localhost
  // for development): <uri>"). Logs DEBUG "SSO provider initialized".
  static Result<SsoProvider, SsoError> create(SsoConfig config,
                                              common::async::Clock& clock = common::async::system_clock());

  const SsoConfig& config() const noexcept { return config_; }
  SsoProtocol protocol() const noexcept { return config_.protocol; }
  const common::async::Clock& clock() const noexcept { return *clock_; }
  // The protocol's handler; the other one is null for the provider's life.
  const OidcHandler* oidc() const noexcept { return oidc_ ? &*oidc_ : nullptr; }
  const SamlHandler* saml() const noexcept { return saml_ ? &*saml_ : nullptr; }

  // Login URLs. OIDC: the discovery authorization_endpoint, then
  // "?response_type=code&client_id=...&redirect_uri=...&scope=...&state=...",
  // then "&code_challenge=...&code_challenge_method=S256" with PKCE, then
  // "&nonce=..." with a nonce; without a discovery document Configuration
  // "OIDC discovery document not loaded; call set_discovery() or
  // fetch_discovery()". An empty state or nonce, and a nonce or PKCE asked
  // of a SAML provider, fail with the Configuration messages of each.
  Result<std::string, SsoError> login_url_with_state(std::string_view state) const;
  Result<LoginRequest, SsoError> login_url_with_generated_state() const;
  Result<std::string, SsoError> login_url_with_state_and_nonce(std::string_view state, std::string_view nonce) const;
  Result<LoginRequest, SsoError> login_url_with_generated_state_and_nonce() const;
  Result<LoginRequest, SsoError> login_url_with_pkce() const;
  Result<LoginRequest, SsoError> login_url_with_pkce_and_nonce() const;

  // OIDC: the end_session_endpoint with "?id_token_hint=" and the session's
  // ID token, then "&post_logout_redirect_uri="; a session without an ID
  // token gets only "?post_logout_redirect_uri=" (no other token stands in
  // for it). No discovery document or no end_session_endpoint: no URL.
  // SAML: a LogoutRequest redirect to metadata_url (saml_handler.hpp).
  std::optional<std::string> logout_url(const SsoSession& session) const;

  // True when the user id and the token are not empty and now is strictly
  // before expires_at. The IdP is not consulted.
  bool validate_session(const SsoSession& session) const;

  // Never refreshes: Session "SAML 2.0 does not support session refresh;
  // re-authenticate via login_url()", "cannot refresh OIDC session without
  // a refresh token", or the message naming refresh_session_async.
  Result<SsoSession, SsoError> refresh_session(const SsoSession& session) const;

  // An OIDC provider: Configuration "SP metadata is a SAML 2.0 concept; this
  // provider is configured for OIDC". A SAML provider: the SP metadata.
  Result<std::string, SsoError> saml_metadata() const;

  // Replace the discovery document / installed key set; a SAML provider
  // drops them silently. Neither clears the other.
  void set_oidc_discovery(OidcDiscovery discovery);
  void set_oidc_jwks(KeySet key_set);

 private:
  SsoProvider(SsoConfig config, common::async::Clock& clock);

  Result<std::string, SsoError> oidc_authorization_url(std::string_view state) const;
  Result<std::string, SsoError> saml_login_url(std::string_view state) const;
  Result<std::string, SsoError> login_url_for(std::string_view state) const;

  SsoConfig config_;
  common::async::Clock* clock_;
  std::optional<OidcHandler> oidc_;
  std::optional<SamlHandler> saml_;
};

}  // namespace quorvel::enterprise::sso
