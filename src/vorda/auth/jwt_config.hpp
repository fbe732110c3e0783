// JwtConfig: how the platform verifies a bearer token, and validate_token,
// which turns a token into the JwtClaims the JWT layer puts into a request.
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
// Nothing is logged, and no error text holds the token or a key.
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
};

}  // namespace quorvel::vorda
