/*
 * Builds and holds one provider for either OpenID Connect or SAML, and derives login, logout and
 * metadata output from it. Validation comes before construction, and the protocol then decides
 * which of two optional handlers is filled; the public calls branch on that choice. OIDC login
 * URLs share one base builder, to which the callers append nonce and PKCE parameters, and it needs
 * a discovery document installed beforehand. SAML work is passed on to its handler.
 */
#include "enterprise/sso/sso_provider.hpp"

#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "common/white_space.hpp"

namespace quorvel::enterprise::sso {
namespace {

constexpr std::string_view kNoDiscovery =
    "OIDC discovery document not loaded; call set_discovery() or fetch_discovery()";
// Shared by both nonce builders, so a SAML provider gives the same answer whether the nonce is
// passed in or generated.
constexpr std::string_view kNonceIsOidcOnly = "nonce is an OIDC-only mechanism; SAML2 does not define an id_token nonce";

// The order of the tests decides which message a configuration with several faults gets: shared
// fields first, then those of the protocol, then the redirect scheme.
Result<void, SsoError> validate(const SsoConfig& c) {
  auto fail = [](std::string m) { return Result<void, SsoError>(Err(SsoError::configuration(std::move(m)))); };
  if (c.provider_name.empty()) return fail("provider_name must not be empty");
  if (c.client_id.empty()) return fail("client_id must not be empty");
  if (c.redirect_uri.empty()) return fail("redirect_uri must not be empty");
  if (c.attribute_mapping.user_id.empty()) return fail("attribute_mapping.user_id must not be empty");
  if (c.attribute_mapping.email.empty()) return fail("attribute_mapping.email must not be empty");
  if (c.protocol == SsoProtocol::Oidc) {
    if (!c.client_secret) return fail("client_secret is required for OIDC protocol");
  } else {
    if (!c.metadata_url) return fail("metadata_url is required for SAML2 protocol");
    // A PEM holding only white space counts as absent, the same test the verifier applies, so the
    // mistake shows at setup rather than at the first login.
    if (!c.idp_certificate_pem || common::trim_white_space(*c.idp_certificate_pem).empty()) {
      return fail("idp_certificate_pem is required for SAML2 protocol (XML-DSig trust anchor)");
    }
  }
  // Only the prefix is compared, byte for byte: a localhost port and path pass.
  if (!c.redirect_uri.starts_with("https://") && !c.redirect_uri.starts_with("http://localhost")) {
    return fail("redirect_uri must use HTTPS (or http://localhost for development): " + c.redirect_uri);
  }
  return {};
}

}  // namespace

// The leading underscore matters: a SAML ID is an XML name that may not begin with a digit, as a
// bare UUID often would.
std::string saml_request_id() { return "_req-" + common::uuid_v4(); }

// Does not validate; create does so first. Exactly one handler is filled, and no method here
// switches it later.
SsoProvider::SsoProvider(SsoConfig config, common::async::Clock& clock)
    : config_(std::move(config)), clock_(&clock) {
  if (config_.protocol == SsoProtocol::Oidc) {
    oidc_.emplace();
  } else {
    // Uses the member, because the config parameter has already been moved from.
    saml_.emplace(config_, clock);
  }
}

Result<SsoProvider, SsoError> SsoProvider::create(SsoConfig config, common::async::Clock& clock) {
  // Must run before the move below, while config still holds its values; a failure returns here
  // and no provider is built.
  QV_TRY(validate(config));
  SsoProvider provider(std::move(config), clock);
  common::log::debug(kProviderTarget, "SSO provider initialized",
                     {{"provider", provider.config_.provider_name},
                      {"protocol", std::string(protocol_name(provider.config_.protocol))}});
  return provider;
}

// Dereferences oidc_ without a check, so every caller tests it first. The URL ends with the state
// parameter, which lets callers append further "&name=value" pairs.
Result<std::string, SsoError> SsoProvider::oidc_authorization_url(std::string_view state) const {
  if (!oidc_->discovery) return Err(SsoError::configuration(std::string(kNoDiscovery)));
  // The default applies only to an empty list. Configured scopes are joined as they stand, so
  // "openid" and "email" give "openid email", and nothing is added to them.
  const std::string scope = config_.scopes.empty() ? "openid profile email" : common::join(config_.scopes, " ");
  std::string url = oidc_->discovery->authorization_endpoint;
  url += "?response_type=code&client_id=" + percent_encode(config_.client_id);
  url += "&redirect_uri=" + percent_encode(config_.redirect_uri);
  url += "&scope=" + percent_encode(scope);
  url += "&state=" + percent_encode(state);
  common::log::debug(kOidcTarget, "generated OIDC authorization URL", {{"provider", config_.provider_name}});
  return url;
}

// Expects saml_ to be present; login_url_for checks that before calling.
Result<std::string, SsoError> SsoProvider::saml_login_url(std::string_view state) const {
  return saml_->authn_request_url(state);
}

Result<std::string, SsoError> SsoProvider::login_url_for(std::string_view state) const {
  if (config_.protocol == SsoProtocol::Oidc) {
    if (!oidc_) return Err(SsoError::configuration("OIDC handler not initialized"));
    return oidc_authorization_url(state);
  }
  if (!saml_) return Err(SsoError::configuration("SAML handler not initialized"));
  return saml_login_url(state);
}

// Rejects an empty state before looking at the protocol, so the rule holds for SAML as well.
Result<std::string, SsoError> SsoProvider::login_url_with_state(std::string_view state) const {
  if (state.empty()) return Err(SsoError::configuration("login_url_with_state requires a non-empty state"));
  return login_url_for(state);
}

Result<LoginRequest, SsoError> SsoProvider::login_url_with_generated_state() const {
  LoginRequest out;
  // For SAML the state is a fresh request id rather than a random token. It is returned beside the
  // URL so the caller can match the callback against it.
  out.state = config_.protocol == SsoProtocol::Oidc ? random_token() : saml_request_id();
  QV_TRY_ASSIGN(out.url, login_url_for(out.state));
  return out;
}

Result<std::string, SsoError> SsoProvider::login_url_with_state_and_nonce(std::string_view state,
                                                                         std::string_view nonce) const {
  // Comes before the protocol test, so a SAML provider given an empty nonce hears about the empty
  // value, not about the protocol.
  if (state.empty() || nonce.empty()) {
    return Err(SsoError::configuration("login_url_with_state_and_nonce requires a non-empty state and nonce"));
  }
  if (config_.protocol == SsoProtocol::Saml2) return Err(SsoError::configuration(std::string(kNonceIsOidcOnly)));
  if (!oidc_) return Err(SsoError::configuration("OIDC handler not initialized"));
  QV_TRY_ASSIGN(std::string url, oidc_authorization_url(state));
  return url + "&nonce=" + percent_encode(nonce);
}

Result<LoginRequest, SsoError> SsoProvider::login_url_with_generated_state_and_nonce() const {
  if (config_.protocol == SsoProtocol::Saml2) return Err(SsoError::configuration(std::string(kNonceIsOidcOnly)));
  if (!oidc_) return Err(SsoError::configuration("OIDC handler not initialized"));
  LoginRequest out;
  out.state = random_token();
  out.nonce = random_token();
  // If no discovery document is installed, this returns the error and the values just generated
  // are dropped with out.
  QV_TRY_ASSIGN(out.url, oidc_authorization_url(out.state));
  out.url += "&nonce=" + percent_encode(*out.nonce);
  return out;
}

Result<LoginRequest, SsoError> SsoProvider::login_url_with_pkce() const {
  if (config_.protocol == SsoProtocol::Saml2) {
    return Err(SsoError::configuration("PKCE is an OIDC-only flow; SAML2 does not support a code_challenge"));
  }
  if (!oidc_) return Err(SsoError::configuration("OIDC handler not initialized"));
  LoginRequest out;
  out.state = random_token();
  out.code_verifier = random_token();
  QV_TRY_ASSIGN(out.url, oidc_authorization_url(out.state));
  // Only the challenge, the base64url SHA-256 of the verifier, goes into the URL. The verifier
  // stays in the result for the caller to present at the token endpoint, where the IdP hashes it
  // and compares.
  out.url += "&code_challenge=" + percent_encode(pkce_challenge(*out.code_verifier)) + "&code_challenge_method=S256";
  return out;
}

// Combines both protections in one request: the verifier binds the code exchange to this caller,
// and the nonce binds the ID token to this login.
Result<LoginRequest, SsoError> SsoProvider::login_url_with_pkce_and_nonce() const {
  if (config_.protocol == SsoProtocol::Saml2) {
    return Err(SsoError::configuration("PKCE and nonce are OIDC-only flows; SAML2 supports neither"));
  }
  if (!oidc_) return Err(SsoError::configuration("OIDC handler not initialized"));
  LoginRequest out;
  // Drawn in this order: state, verifier, nonce.
  out.state = random_token();
  out.code_verifier = random_token();
  out.nonce = random_token();
  QV_TRY_ASSIGN(out.url, oidc_authorization_url(out.state));
  out.url += "&code_challenge=" + percent_encode(pkce_challenge(*out.code_verifier)) + "&code_challenge_method=S256";
  out.url += "&nonce=" + percent_encode(*out.nonce);
  return out;
}

// An empty result means the IdP offers no logout address known here, which is not an error; the
// application can still end its own session.
std::optional<std::string> SsoProvider::logout_url(const SsoSession& session) const {
  if (config_.protocol == SsoProtocol::Saml2) return saml_ ? saml_->logout_url(session) : std::nullopt;
  if (config_.protocol != SsoProtocol::Oidc || !oidc_ || !oidc_->discovery ||
      !oidc_->discovery->end_session_endpoint) {
    return std::nullopt;
  }
  std::string url = *oidc_->discovery->end_session_endpoint;
  // Only the session's own ID token is a hint; the access token or any other
  // token in its place would hand a bearer credential to a redirect URL.
  if (session.id_token) {
    // The hint opens the query when present, so the redirect parameter is joined with "&" here and
    // with "?" in the other branch. The value itself is appended once, after both.
    url += "?id_token_hint=" + percent_encode(*session.id_token) + "&post_logout_redirect_uri=";
  } else {
    url += "?post_logout_redirect_uri=";
  }
  url += percent_encode(config_.redirect_uri);
  return url;
}

bool SsoProvider::validate_session(const SsoSession& session) const {
  if (session.user.user_id.empty() || session.token.empty()) return false;
  // The comparison is strict: a session expiring at 12:00:00 is valid at 11:59:59 and no longer at
  // 12:00:00.
  return common::time::UtcDateTime::from_system(clock_->system_now()) < session.expires_at;
}

// Every path returns an error, so callers cannot mistake this for a renewal. The branches only
// choose the message: wrong protocol first, then a missing refresh token, then the pointer to the
// asynchronous call.
Result<SsoSession, SsoError> SsoProvider::refresh_session(const SsoSession& session) const {
  if (config_.protocol == SsoProtocol::Saml2) {
    return Err(SsoError::session("SAML 2.0 does not support session refresh; re-authenticate via login_url()"));
  }
  if (!session.refresh_token) return Err(SsoError::session("cannot refresh OIDC session without a refresh token"));
  return Err(SsoError::session(
      "synchronous refresh_session cannot perform the refresh_token grant: it requires a live call to the IdP token "
      "endpoint. Call refresh_session_async(...) (the 'sso-oidc-fetch' feature) for a real token-endpoint refresh. "
      "This path never fabricates a refreshed session by extending the local expiry."));
}

Result<std::string, SsoError> SsoProvider::saml_metadata() const {
  if (config_.protocol == SsoProtocol::Oidc) {
    return Err(SsoError::configuration("SP metadata is a SAML 2.0 concept; this provider is configured for OIDC"));
  }
  if (!saml_) return Err(SsoError::configuration("SAML handler not initialized"));
  return saml_->metadata_xml();
}

void SsoProvider::set_oidc_discovery(OidcDiscovery discovery) {
  // Assigns inside the existing handler, so a pointer obtained from oidc() stays valid but sees
  // the new document. URLs built earlier keep the old endpoints.
  if (oidc_) oidc_->discovery = std::move(discovery);
}

void SsoProvider::set_oidc_jwks(KeySet key_set) {
  // Replaces only the installed key set; the cache shared between copies of the provider is left
  // as it was.
  if (oidc_) oidc_->configured_key_set = std::move(key_set);
}

}  // namespace quorvel::enterprise::sso
