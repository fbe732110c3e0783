// Shared fixtures of the SSO tests: a valid OIDC and SAML configuration, a
// discovery document, and the registry of secret values that no log event
// of the test binary may show (sso_log_leak_test.cpp checks it after every
// test).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "enterprise/sso/sso_provider.hpp"

namespace quorvel::enterprise::sso::testing {

inline constexpr std::string_view kClientSecret = "client-secret-7f3a9c1e2b4d6f80a1c3e5";

// Values that must never reach a log event.
inline std::vector<std::string>& secret_registry() {
  static std::vector<std::string> values{std::string(kClientSecret)};
  return values;
}
inline std::mutex& secret_registry_mutex() {
  static std::mutex mu;
  return mu;
}
// Registers `value` (a token, nonce, verifier) and returns it.
inline const std::string& secret(const std::string& value) {
  std::lock_guard lock(secret_registry_mutex());
  secret_registry().push_back(value);
  return value;
}

inline SsoConfig oidc_config() {
  SsoConfig c;
  c.protocol = SsoProtocol::Oidc;
  c.provider_name = "acme-idp";
  c.client_id = "app-client";
  c.redirect_uri = "https://app.example/cb";
  c.client_secret = std::string(kClientSecret);
  c.issuer = "https://idp.example";
  return c;
}

inline SsoConfig saml_config() {
  SsoConfig c;
  c.protocol = SsoProtocol::Saml2;
  c.provider_name = "acme-saml";
  c.client_id = "https://app.example/sp";
  c.redirect_uri = "https://app.example/acs";
  c.metadata_url = "https://idp.example/sso";
  c.idp_certificate_pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  return c;
}

inline OidcDiscovery discovery() {
  OidcDiscovery d;
  d.issuer = "https://idp.example";
  d.authorization_endpoint = "https://idp.example/authorize";
  d.token_endpoint = "https://idp.example/token";
  d.jwks_uri = "https://idp.example/jwks";
  d.end_session_endpoint = "https://idp.example/logout";
  return d;
}

}  // namespace quorvel::enterprise::sso::testing
