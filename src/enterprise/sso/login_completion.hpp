// The end of an OIDC login: a token response's ID token verified, its
// claims checked, turned into attributes, mapped to a user and made into
// the session. Nothing here touches the network; the key set is the one
// installed on the provider (key_set_fetch.hpp has the downloading form).
//
// Pure functions over the caller's values; any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/value/json.hpp"
#include "enterprise/sso/claim_mapping.hpp"
#include "enterprise/sso/id_token.hpp"
#include "enterprise/sso/sso_provider.hpp"

namespace quorvel::enterprise::sso {

// The token endpoint's answer (RFC 6749 section 5.1), or a token response
// the application already holds.
struct OidcTokenResponse {
  std::string access_token;
  std::string token_type;
  std::string id_token;  // empty when the response had none
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> scope;

  // Reads one JSON object (whitespace only after it; other members skipped).
  // access_token and token_type are required; a member given twice, or of
  // the wrong type, fails; null optional members are absent; expires_in is
  // an unsigned integer. Errors are the JSON reader's, naming the member or
  // "struct OIDCTokenResponse" for a value of the wrong shape.
  static Result<OidcTokenResponse, core::json::Error> from_json(std::string_view text);
};

// "sub", "iss", then "email", "name", "given_name", "family_name" when
// present, then every other claim by its name. aud, exp, iat, nonce and
// email_verified are not attributes.
ClaimSet claims_to_attributes(const OidcIdTokenClaims& claims);

// The session: the mapped user, the access token, the nonce as the IdP
// session id, the refresh token, the ID token when not empty, and
// expires_at: now + expires_in when that is below 2^63 and representable
// (keeping now's fraction), else exp when representable, else now + 1 h.
SsoSession build_oidc_session(const OidcIdTokenClaims& claims, SsoUser user, const OidcTokenResponse& response,
                              const common::async::Clock& clock);

// `now` plus `seconds`, keeping now's fraction, when `seconds` is below
// 2^63 and the sum lies within UtcDateTime's range; else nothing.
std::optional<common::time::UtcDateTime> seconds_after(common::time::UtcDateTime now, std::uint64_t seconds);

// What follows verification: check_id_token_claims with `expected_nonce`,
// claims_to_attributes, map_claims_to_user, build_oidc_session.
Result<SsoSession, SsoError> finish_login(const SsoProvider& provider, const OidcIdTokenClaims& claims,
                                          const OidcTokenResponse& response,
                                          const std::optional<std::string>& expected_nonce);

// verify_id_token, check_id_token_claims with `expected_nonce`,
// claims_to_attributes, map_claims_to_user, build_oidc_session; the first
// failure is returned unchanged. An empty id_token fails as an unreadable
// header.
Result<SsoSession, SsoError> complete_login(const SsoProvider& provider, const OidcTokenResponse& response,
                                            const std::optional<std::string>& expected_nonce);

}  // namespace quorvel::enterprise::sso
