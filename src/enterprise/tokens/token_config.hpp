// TokenConfig: how the token manager signs and checks its JWTs (HS256 from a
// shared secret, RS256 or ES256 from a key pair, a public key or a key set),
// the lifetimes of new and refreshed tokens, the API-key prefix, the issuer
// and the rotation policy.
//
//   auto config = TokenConfig::hs256(secret);               // or EnterpriseError
//   config->set_issuer("https://auth.example");
//   if (auto r = config->set_default_ttl(900); !r) ...;
//
// Building either succeeds whole or fails with Token "invalid key material:
// ..." and leaves nothing. Public keys are checked before any private key is
// read (RSA: a "PUBLIC KEY" block of at least 2048 bits; ES256: P-256). The
// builders' copy of a private-key PEM is overwritten with zeros on every
// path. An empty HS256 secret is refused: a token under an empty key is
// forgeable by anyone (at least 32 bytes are recommended).
//
// Secrets and private keys never reach a message, event or debug form.
// Copies share the signing key and the key set. Immutable once built apart
// from the setters; safe to share between threads for reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "common/result.hpp"
#include "enterprise/error/enterprise_error.hpp"
#include "enterprise/sso/key_set.hpp"

namespace quorvel::enterprise::tokens {

enum class RotationPolicy : std::uint8_t {
  None,       // refresh extends an opaque token or API key in place
  OnRefresh,  // refresh revokes the old token and issues a new one
};

// The lifetimes the setters accept, in seconds.
inline constexpr std::int64_t kMaxTtlSeconds = 9223372036854775;

class TokenConfig {
 public:
  // HMAC over `secret`'s bytes; Token "invalid key material: HS256 secret
  // must not be empty" for an empty one.
  static Result<TokenConfig, EnterpriseError> hs256(std::string_view secret);
  // Signing and verification with a key pair; no check that the two belong
  // together. Errors: "invalid key material: RSA key <bits> bits below
  // 2048-bit floor", "invalid key material: ES256 requires a P-256 key",
  // "invalid key material: PEM parse failed".
  static Result<TokenConfig, EnterpriseError> rs256_signing(std::string private_pem, std::string_view public_pem);
  static Result<TokenConfig, EnterpriseError> es256_signing(std::string private_pem, std::string_view public_pem);
  // Verification only, with the public key's checks.
  static Result<TokenConfig, EnterpriseError> rs256_verify_only(std::string_view public_pem);
  static Result<TokenConfig, EnterpriseError> es256_verify_only(std::string_view public_pem);
  // Verification with the keys of a key-set document, chosen by "kid".
  // Errors: "JWKS verification requires algorithm RS256 or ES256" (the text
  // is not read), "JWKS error: <parse_key_set's text>", "JWKS contains no
  // keys".
  static Result<TokenConfig, EnterpriseError> from_jwks(std::string_view jwks_json, auth::jwt::Algorithm algorithm);

  void set_issuer(std::string issuer) { issuer_ = std::move(issuer); }
  void set_api_key_prefix(std::string prefix) { api_key_prefix_ = std::move(prefix); }
  // Token "ttl out of range: <n> seconds (allowed
  // -9223372036854775..9223372036854775)" outside that range, leaving the
  // lifetime as it was. Zero and negative lifetimes are accepted.
  Result<void, EnterpriseError> set_default_ttl(std::int64_t seconds);
  Result<void, EnterpriseError> set_refresh_ttl(std::int64_t seconds);
  void set_rotation_policy(RotationPolicy policy) { rotation_policy_ = policy; }

  auth::jwt::Algorithm algorithm() const noexcept { return algorithm_; }
  // The HMAC key (HS256 only).
  const std::optional<auth::jwt::Key>& secret() const noexcept { return secret_; }
  const std::optional<auth::jwt::Key>& verifying_key() const noexcept { return verifying_key_; }
  const std::shared_ptr<const auth::jwt::Key>& signing_key() const noexcept { return signing_key_; }
  const std::shared_ptr<const sso::KeySet>& jwks() const noexcept { return jwks_; }
  const std::string& api_key_prefix() const noexcept { return api_key_prefix_; }
  const std::optional<std::string>& issuer() const noexcept { return issuer_; }
  std::chrono::seconds default_ttl() const noexcept { return default_ttl_; }
  std::chrono::seconds refresh_ttl() const noexcept { return refresh_ttl_; }
  RotationPolicy rotation_policy() const noexcept { return rotation_policy_; }

  // The algorithm, the mode, prefix, issuer, lifetimes and policy; key
  // material only as whether it is present.
  std::string debug() const;

 private:
  TokenConfig() = default;

  std::optional<auth::jwt::Key> secret_;
  std::string api_key_prefix_ = "quorvel_";
  std::optional<std::string> issuer_;
  std::optional<auth::jwt::Key> verifying_key_;
  std::shared_ptr<const auth::jwt::Key> signing_key_;
  std::shared_ptr<const sso::KeySet> jwks_;
  auth::jwt::Algorithm algorithm_ = auth::jwt::Algorithm::HS256;
  std::chrono::seconds default_ttl_{3600};
  std::chrono::seconds refresh_ttl_{7200};
  RotationPolicy rotation_policy_ = RotationPolicy::None;
};

}  // namespace quorvel::enterprise::tokens
