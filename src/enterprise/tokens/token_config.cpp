/*
 * Builds a TokenConfig through static builders, each of which fills only the key members of its
 * mode. The key-pair and public-key builders go through load_pair or load_verifier into
 * read_pem_keys, while from_jwks goes through parse_key_set; errors from either are turned into
 * Token errors on the way. The object is created only after its key material has been accepted, so
 * a failure returns no half-filled config. Which key members are set is what debug uses to name
 * the mode and what the token manager uses to pick a verification key.
 */
#include "enterprise/tokens/token_config.hpp"

#include <memory>

#include "enterprise/tokens/pem_keys.hpp"

namespace quorvel::enterprise::tokens {
namespace {

using auth::jwt::Algorithm;
using auth::jwt::Key;

struct KeyPair {
  Key signer;
  Key verifier;
};

EnterpriseError key_error(const auth::RequestAuthError& error) { return EnterpriseError::token(error.to_string()); }

Result<KeyPair, EnterpriseError> load_pair(Algorithm alg, std::string private_pem, std::string_view public_pem) {
  // A private PEM is passed on here in each case, so on success signer is present and can be
  // dereferenced below. An empty text still counts as a given key and has to parse.
  auto keys = read_pem_keys(alg, std::move(private_pem), public_pem);
  if (!keys) return Err(key_error(keys.error()));
  return KeyPair{std::move(*keys->signer), std::move(keys->verifier)};
}

Result<Key, EnterpriseError> load_verifier(Algorithm alg, std::string_view public_pem) {
  auto keys = read_pem_keys(alg, std::nullopt, public_pem);
  if (!keys) return Err(key_error(keys.error()));
  return std::move(keys->verifier);
}

Result<void, EnterpriseError> check_ttl(std::int64_t seconds) {
  // Both bounds are themselves accepted: 9223372036854775 passes and 9223372036854776 is refused,
  // and the same holds below zero.
  if (seconds < -kMaxTtlSeconds || seconds > kMaxTtlSeconds) {
    return Err(EnterpriseError::token("ttl out of range: " + std::to_string(seconds) + " seconds (allowed -" +
                                      std::to_string(kMaxTtlSeconds) + ".." + std::to_string(kMaxTtlSeconds) + ")"));
  }
  return {};
}

}  // namespace

Result<TokenConfig, EnterpriseError> TokenConfig::hs256(std::string_view secret) {
  if (secret.empty()) return Err(EnterpriseError::token("invalid key material: HS256 secret must not be empty"));
  TokenConfig config;
  // algorithm_ is not set here because the member's default is already HS256; a different default
  // would break this builder.
  config.secret_ = Key::hmac(secret);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::rs256_signing(std::string private_pem, std::string_view public_pem) {
  QV_TRY_ASSIGN(KeyPair pair, load_pair(Algorithm::RS256, std::move(private_pem), public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::RS256;
  config.signing_key_ = std::make_shared<const Key>(std::move(pair.signer));
  config.verifying_key_ = std::move(pair.verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::es256_signing(std::string private_pem, std::string_view public_pem) {
  QV_TRY_ASSIGN(KeyPair pair, load_pair(Algorithm::ES256, std::move(private_pem), public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::ES256;
  config.signing_key_ = std::make_shared<const Key>(std::move(pair.signer));
  config.verifying_key_ = std::move(pair.verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::rs256_verify_only(std::string_view public_pem) {
  QV_TRY_ASSIGN(Key verifier, load_verifier(Algorithm::RS256, public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::RS256;
  config.verifying_key_ = std::move(verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::es256_verify_only(std::string_view public_pem) {
  QV_TRY_ASSIGN(Key verifier, load_verifier(Algorithm::ES256, public_pem));
  TokenConfig config;
  config.algorithm_ = Algorithm::ES256;
  config.verifying_key_ = std::move(verifier);
  return config;
}

Result<TokenConfig, EnterpriseError> TokenConfig::from_jwks(std::string_view jwks_json, Algorithm algorithm) {
  // Refusing HS256 here also keeps the rule that an HS256 config has a secret, which the token
  // manager relies on when it dereferences secret() without a test.
  if (algorithm != Algorithm::RS256 && algorithm != Algorithm::ES256) {
    return Err(EnterpriseError::token("JWKS verification requires algorithm RS256 or ES256"));
  }
  auto set = sso::parse_key_set(jwks_json);
  if (!set) return Err(EnterpriseError::token(set.error().to_string()));
  if (set->keys.empty()) return Err(EnterpriseError::token("JWKS contains no keys"));
  TokenConfig config;
  config.algorithm_ = algorithm;
  config.jwks_ = std::make_shared<const sso::KeySet>(std::move(set).value());
  return config;
}

Result<void, EnterpriseError> TokenConfig::set_default_ttl(std::int64_t seconds) {
  QV_TRY(check_ttl(seconds));
  default_ttl_ = std::chrono::seconds(seconds);
  return {};
}

Result<void, EnterpriseError> TokenConfig::set_refresh_ttl(std::int64_t seconds) {
  QV_TRY(check_ttl(seconds));
  refresh_ttl_ = std::chrono::seconds(seconds);
  return {};
}

std::string TokenConfig::debug() const {
  // The order of these tests matters. A signing config also holds a verifying key, so signing has
  // to be recognised first; the last label is what remains when there is no secret, signing key or
  // key set.
  std::string mode = secret_ ? "hmac" : signing_key_ ? "signing" : jwks_ ? "verify-only jwks" : "verify-only key";
  std::string out = "TokenConfig { algorithm: " + std::string(auth::jwt::algorithm_name(algorithm_)) + ", mode: " + mode;
  out += ", api_key_prefix: " + api_key_prefix_;
  out += ", issuer: " + (issuer_ ? *issuer_ : std::string("none"));
  out += ", default_ttl: " + std::to_string(default_ttl_.count()) + "s";
  out += ", refresh_ttl: " + std::to_string(refresh_ttl_.count()) + "s";
  out += std::string(", rotation_policy: ") + (rotation_policy_ == RotationPolicy::OnRefresh ? "OnRefresh" : "None");
  if (jwks_) out += ", jwks_keys: " + std::to_string(jwks_->keys.size());
  return out + " }";
}

}  // namespace quorvel::enterprise::tokens
