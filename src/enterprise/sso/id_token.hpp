// OIDC ID-token verification: the header, the algorithm rules, the
// signature with a key of the installed key set (RS*, PS*, ES256, ES384) or
// the client secret (HS*), the standard claim validation with a 60-second
// leeway, the claims record, and the second explicit claim checks.
//
// No token is accepted without a verified signature. "none" and unknown
// algorithms fail as an unreadable header; EdDSA is always refused; an
// algorithm the discovery document does not advertise (when it advertises
// any) is refused before any key is touched; a key-set key is never used as
// an HMAC secret. A token whose header has a "crit" member is refused: no
// extension is implemented here. Nothing here downloads a key set.
//
// Pure functions over the caller's values; any number may run at once. Time
// is the given clock's wall time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "enterprise/sso/key_set.hpp"
#include "enterprise/sso/sso_error.hpp"
#include "enterprise/sso/sso_provider.hpp"

namespace quorvel::enterprise::sso {

// "aud": one string (multiple == false) or an array of strings.
struct OidcAudience {
  std::vector<std::string> values;
  bool multiple = false;

  bool contains(std::string_view audience) const;
  friend bool operator==(const OidcAudience&, const OidcAudience&) = default;
};

// The verified claims of one ID token. Optional members given as null are
// absent; every member not named here is kept in `other`.
struct OidcIdTokenClaims {
  std::string iss;
  std::string sub;
  OidcAudience aud;
  std::int64_t exp = 0;
  std::int64_t iat = 0;
  std::optional<std::string> nonce;
  std::optional<std::string> email;
  std::optional<bool> email_verified;
  std::optional<std::string> name;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  core::ValueMap other;

  // Reads a verified payload. Errors name the member: "missing field `iat`",
  // "invalid type for `exp`: expected i64", "data did not match any variant
  // of untagged enum OIDCAudience".
  static Result<OidcIdTokenClaims, std::string> from_payload(const core::ValueMap& payload);
};

// Verifies `token` for an OIDC `provider`, in this order: the header
// (Token "ID token header parse failed: ..."), the advertised algorithm,
// EdDSA's refusal, then HS* with the client secret (Configuration "HS* ID
// token requires a configured client_secret" without one) or an asymmetric
// algorithm with the installed key set (Configuration "<alg> ID token
// requires the IdP JWKS; call set_oidc_jwks(jwks_json) with the IdP JWKS
// document" without one). A SAML provider: Configuration "OIDC handler not
// initialized".
Result<OidcIdTokenClaims, SsoError> verify_id_token(const SsoProvider& provider, std::string_view token);

// verify_id_token up to the choice of key set: the claims of an HS* token,
// or nothing for an asymmetric one, which the caller verifies against the
// installed set or a downloaded one (key_set_fetch.hpp).
Result<std::optional<OidcIdTokenClaims>, SsoError> verify_id_token_unless_key_set(const SsoProvider& provider,
                                                                                   std::string_view token);

// Succeeds when no discovery document is installed, it advertises nothing,
// or it lists `alg`'s name exactly; else Token "ID token algorithm <alg> is
// not advertised by the IdP (id_token_signing_alg_values_supported =
// ["RS256", ...]); rejecting to prevent an algorithm-confusion downgrade".
Result<void, SsoError> check_advertised_algorithm(const OidcHandler& handler, auth::jwt::Algorithm alg);

// The asymmetric path: HS*, EdDSA refused ("... is not an allow-listed
// asymmetric algorithm; ..."), the key chosen by select_key, built from the
// JWK ("failed to build decoding key from JWK <shown_kid>: ..."), then the
// signature and the validation settings ("ID token signature/claim
// verification failed: ..."). All errors Token.
Result<OidcIdTokenClaims, SsoError> verify_id_token_with_key_set(const SsoConfig& config, std::string_view token,
                                                                 const KeySet& key_set,
                                                                 const common::async::Clock& clock);

// The HMAC path with `secret`'s bytes as the key ("HMAC verification
// requires an HS* algorithm, got <alg>"; "ID token verification failed:
// ..."). The key's copy of the secret is wiped when verification ends.
Result<OidcIdTokenClaims, SsoError> verify_id_token_with_secret(const SsoConfig& config, std::string_view token,
                                                                std::string_view secret, auth::jwt::Algorithm alg,
                                                                const common::async::Clock& clock);

// The explicit checks, all Authentication, first failure only: the nonce
// when one is expected (missing, or different, compared in constant time
// for equal lengths), the configured issuer, the client id in the audience,
// exp not before now - 60 s, iat not after now + 60 s (that one also logs
// WARN "ID token issued-at is in the future" with iat and now).
Result<void, SsoError> check_id_token_claims(const SsoConfig& config, const OidcIdTokenClaims& claims,
                                             const std::optional<std::string>& expected_nonce,
                                             const common::async::Clock& clock);

// Byte-wise equality whose time does not depend on where two texts of the
// same length first differ.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace quorvel::enterprise::sso
