// JwtConfig: how the platform verifies a bearer token, and validate_token,
// which turns a token into the JwtClaims the JWT layer puts into a request;
// issue_token signs claims with the same configuration.
//
//   JwtConfig config;
//   config.secret = secret_from_the_environment;     // HS256, at least 32 bytes
//   config.audience = {{"orders"}};
//   auto claims = config.validate_token(token);      // Result<JwtClaims, RequestAuthError>
//
// Checks, in order: the configuration (an asymmetric algorithm needs key
// material or a key set: NoVerifyingKey; an HMAC secret needs 32 bytes:
// WeakSecret naming the algorithm); the key (below); the token through
// auth::jwt::decode with exactly the configured algorithm, the leeway for
// "exp", the issuer and audience when set and "exp" plus required_claims
// present; the payload read as JwtClaims ("sub", "exp", "iat" required,
// "exp"/"iat" non-negative integers, "aud" an array, no member twice); any
// failure of the two is JwtValidation. Last the age: with max_age_secs, a
// token older than that (now minus "iat", 0 when "iat" lies ahead) fails
// TokenTooOld; an age equal to the maximum passes.
//
// The key: for HMAC a working copy of the secret, wiped once the decode is
// done whatever its outcome; for an asymmetric algorithm with a key set the
// key whose "kid" equals the token header's (Jwks errors: "token header
// parse failed", "token header has no 'kid'; cannot select a JWKS
// verification key", "no JWKS key matches kid '<kid>' (key rotation?
// re-fetch the JWKS and retry)", the use and key-type checks of
// enterprise/sso/key_set.hpp, "failed to build decoding key from JWK
// '<kid>'"); otherwise the public key of the key material. No key set is
// ever fetched: a rotated key is seen once the configuration is rebuilt.
//
// Nothing is logged, and no error text holds the token or a key. The secret
// is overwritten with zeros, over its whole buffer, whenever a
// configuration lets it go (destroyed, assigned over); copies carry their
// own copy of it and share the keys and the key set.
//
// Thread safety: validate_token only reads the configuration and may run
// for any number of requests at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "auth/request_auth_error.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "enterprise/sso/key_set.hpp"

namespace quorvel::vorda {

// PEM keys, read already: a private and a public key, or a public key only.
struct JwtKeyMaterial {
  std::optional<auth::jwt::Key> private_key;
  auth::jwt::Key public_key;
};

// True for HS256, HS384 and HS512.
bool is_hmac_algorithm(auth::jwt::Algorithm algorithm) noexcept;

struct JwtConfig {
  JwtConfig() = default;
  JwtConfig(const JwtConfig&) = default;
  JwtConfig(JwtConfig&&) noexcept = default;
  JwtConfig& operator=(const JwtConfig& other);
  JwtConfig& operator=(JwtConfig&& other) noexcept;
  ~JwtConfig();

  // Upper bound on a token's age, from its "iat".
  std::optional<std::uint64_t> max_age_secs;
  // The HMAC secret; at least 32 bytes for HS256, HS384 and HS512.
  std::string secret;
  // Registered claims that must be present besides "exp".
  std::vector<std::string> required_claims;
  // The expected "iss".
  std::optional<std::string> issuer;
  // The accepted "aud" values.
  std::optional<std::vector<std::string>> audience;
  // The verification key of RS*, PS*, ES* and EdDSA.
  std::optional<JwtKeyMaterial> key_material;
  // Verification keys chosen by the token header's "kid"; outranks key_material.
  std::optional<enterprise::sso::KeySet> jwks;
  // The lifetime of issued tokens; validation does not read it.
  std::uint64_t expiry_secs = 3600;
  // Clock leeway of the expiry check.
  std::uint64_t leeway_secs = 60;
  // The only algorithm accepted.
  auth::jwt::Algorithm algorithm = auth::jwt::Algorithm::HS256;

  // The configuration checks alone (NoVerifyingKey, WeakSecret).
  Result<void, auth::RequestAuthError> check_keys() const;

  // `token` without the "Bearer " prefix. `clock` gives now for the expiry
  // and the age; it must outlive the call.
  Result<auth::jwt::JwtClaims, auth::RequestAuthError> validate_token(
      std::string_view token, const common::async::Clock& clock = common::async::system_clock()) const;

  // A token for `claims` (payload JwtClaims::to_json, header typ "JWT" and
  // the configured algorithm). Errors: check_keys' (WeakSecret,
  // NoVerifyingKey); NoSigningKey when an asymmetric configuration has no
  // private key (verify-only, key set); JwtValidation for the JOSE
  // module's failure. The HMAC key is a working copy, wiped when done.
  Result<std::string, auth::RequestAuthError> issue_token(const auth::jwt::JwtClaims& claims) const;
};

// Key material from PEM texts for RS256 or ES256, read and checked by
// enterprise/tokens/pem_keys.hpp (InvalidKeyMaterial, its texts). The
// private text is overwritten with zeros on every path.
Result<JwtKeyMaterial, auth::RequestAuthError> read_jwt_key_material(auth::jwt::Algorithm algorithm,
                                                                     std::optional<std::string> private_pem,
                                                                     std::string_view public_pem);

// A key set from its JSON text through enterprise/sso/key_set.hpp's
// reader (Jwks "failed to parse JWKS JSON", "JWKS carries N keys,
// exceeding the 64-key cap"), refusing one without keys: Jwks "JWKS
// contains no keys".
Result<enterprise::sso::KeySet, auth::RequestAuthError> read_jwt_key_set(std::string_view json);

}  // namespace quorvel::vorda
