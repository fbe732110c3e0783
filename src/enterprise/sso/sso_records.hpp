// The records of single sign-on: the protocol, the provider's configuration,
// the claim mapping, the signed-in user and the session, plus the random
// values, PKCE challenge and percent-encoding that login URLs are built from.
//
// Debug forms never show a secret or a token: the client secret and every
// token appear as their common::log_safety::fingerprint ("fp=1a2b3c4d").
//
// Records are plain values; the free functions are thread-safe (random
// values come from OpenSSL's per-thread generator).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "enterprise/sso/sso_error.hpp"

namespace quorvel::enterprise::sso {

enum class SsoProtocol : std::uint8_t { Saml2, Oidc };

// "saml2" or "oidc".
std::string_view protocol_name(SsoProtocol protocol) noexcept;
// Full Unicode lower-casing, then "saml"/"saml2" or "oidc"/"openidconnect"/
// "openid_connect"; no trimming. Else Configuration "unknown SSO protocol:
// <lowered> (expected 'saml2', 'saml', 'oidc', or 'openid_connect')".
Result<SsoProtocol, SsoError> parse_protocol(std::string_view text);

// Which claim feeds which user field. Every value is a claim path: names
// joined by "." reach into nested objects (claim_mapping.hpp).
struct AttributeMapping {
  std::string user_id = "sub";
  std::string email = "email";
  std::optional<std::string> name;
  std::optional<std::string> roles;
  std::map<std::string, std::string> custom;  // user attribute -> claim path

  friend bool operator==(const AttributeMapping&, const AttributeMapping&) = default;
};

struct SsoConfig {
  SsoProtocol protocol = SsoProtocol::Oidc;
  std::string provider_name;
  std::string client_id;     // OIDC client; SAML service-provider entity id
  std::string redirect_uri;  // OIDC redirect; SAML assertion consumer URL
  AttributeMapping attribute_mapping;
  std::vector<std::string> scopes = {"openid", "profile", "email"};
  std::optional<std::string> client_secret;  // required for OIDC; may be empty
  std::optional<std::string> metadata_url;   // required for SAML
  std::optional<std::string> issuer;         // expected ID-token / assertion issuer
  std::optional<std::string> idp_certificate_pem;  // required and not blank for SAML

  // Every field, the client secret as its fingerprint and the certificate
  // as its length.
  std::string debug() const;
};

struct SsoUser {
  std::string user_id;
  std::string email;
  std::optional<std::string> name;
  std::vector<std::string> roles;
  std::string provider;
  std::map<std::string, std::string> attributes;

  friend bool operator==(const SsoUser&, const SsoUser&) = default;
};

struct SsoSession {
  SsoUser user;
  std::string token;  // OIDC: the access token; SAML: the assertion id
  common::time::UtcDateTime expires_at;
  std::optional<std::string> idp_session_id;  // OIDC: the ID token's nonce
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;

  // The user in full; token, nonce, refresh token and ID token as fingerprints.
  std::string debug() const;

  friend bool operator==(const SsoSession&, const SsoSession&) = default;
};

// 32 bytes of OpenSSL's generator in unpadded base64url: 43 characters of
// letters, digits, "-" and "_".
std::string random_token();
// The S256 PKCE challenge of RFC 7636: unpadded base64url of SHA-256 over
// the verifier's bytes (43 characters).
std::string pkce_challenge(std::string_view code_verifier);
// RFC 3986: letters, digits and "-._~" stay, every other byte is "%XX"
// with upper-case hexadecimal.
std::string percent_encode(std::string_view text);

}  // namespace quorvel::enterprise::sso
