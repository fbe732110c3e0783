// TokenManager: issues, validates, refreshes and revokes the module's own
// bearer tokens. The front header of enterprise/tokens.
//
//   auto config = TokenConfig::hs256(secret);
//   TokenManager manager(std::move(*config));             // in-memory storage
//   auto issued = manager.create_jwt({.subject = "alice"}, {});
//   TokenValidation v = manager.validate(issued->value);   // Valid, Expired, Revoked, Invalid
//
// Three kinds: JWTs (HS256 built here over the secret; RS256 and ES256
// through auth/jwt.hpp), opaque tokens (64 lower-case hexadecimal
// characters from a per-thread CSPRNG) and API keys (the configured prefix
// and 64 such characters). Every token is stored with its claims, creation
// time, expiry and kind (token_storage.hpp); revocation adds its value to
// the storage's revoked set and, for a JWT whose signature holds, what the
// signature fixes: "jwt-signing-input:<SHA-256 hex of header.payload>" and
// "jwt-jti:<jti>". So a second encoding of a revoked token's signature (an
// ECDSA signature (r, s) has the valid twin (r, n - s)) stays revoked, and
// revoked sets written before, holding token texts alone, read as they did.
// JWT validation checks the signature and claims itself; opaque tokens and
// API keys are found in the storage, every active one compared in constant
// time. validate never fails: each outcome
// is a TokenValidation. HS256 validation checks neither issuer, audience
// nor leeway; RS256/ES256 allow 60 s of leeway on "exp" and refuse an
// issuer other than the configured one.
//
// Errors are EnterpriseError Token (the storage's own TokenStore errors
// from revoke). Secrets, keys, whole tokens and API keys never reach a
// message, event or debug form. Expiry arithmetic never wraps: a sum past
// the date range fails. Time comes from the Clock given at construction,
// which must outlive the manager.
//
// Thread safety: the manager keeps no mutable state of its own; all shared
// state is the storage's. Operations that make several storage calls are
// not atomic as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "enterprise/error/enterprise_error.hpp"
#include "enterprise/tokens/token_config.hpp"
#include "enterprise/tokens/token_storage.hpp"

namespace quorvel::enterprise::tokens {

// A new token's lifetime: `exp` (Unix seconds) wins over `ttl_secs`, which
// wins over the configuration's default_ttl.
struct TokenOptions {
  std::optional<std::int64_t> ttl_secs;
  std::optional<std::int64_t> exp;
};

struct TokenValidation {
  enum class Status : std::uint8_t { Valid, Expired, Revoked, Invalid };
  Status status = Status::Invalid;
  // Valid only:
  std::int64_t issued_at = 0;
  std::optional<std::int64_t> expires_at;
  TokenClaims claims;
  std::optional<std::string> jti;
  // Invalid only:
  std::string reason;

  static TokenValidation expired() { return TokenValidation{Status::Expired}; }
  static TokenValidation revoked() { return TokenValidation{Status::Revoked}; }
  static TokenValidation invalid(std::string reason);

  // "valid", "expired", "revoked", "invalid".
  std::string_view status_name() const noexcept;
};

class TokenManager {
 public:
  // With a new, empty InMemoryTokenStorage on the same clock.
  explicit TokenManager(TokenConfig config, const common::async::Clock& clock = common::async::system_clock());
  TokenManager(TokenConfig config, std::shared_ptr<TokenStorage> storage,
               const common::async::Clock& clock = common::async::system_clock());

  // Token errors: "invalid exp timestamp: <exp>", "token expiry overflow: ttl
  // too large", "failed to serialize JWT payload: ...", "cannot sign:
  // asymmetric config is verify-only (no signing key)", "failed to sign
  // asymmetric JWT", "failed to store JWT token: <store error>". A failed
  // create stores nothing.
  Result<IssuedToken, EnterpriseError> create_jwt(const TokenClaims& claims, const TokenOptions& options = {}) const;
  // "failed to store opaque token: <store error>".
  Result<IssuedToken, EnterpriseError> create_opaque(const TokenClaims& claims, const TokenOptions& options = {}) const;
  // "invalid api_key_prefix: must not contain '.' (would mis-route to the
  // JWT branch)" first; "failed to store API key: <store error>".
  Result<IssuedToken, EnterpriseError> create_api_key(const TokenClaims& claims,
                                                      const TokenOptions& options = {}) const;

  // In order: "empty token"; revoked (the text); no "." (opaque or API key,
  // found in the storage); revoked (the signing input); else a JWT of the
  // configured algorithm, revoked when its jti is.
  TokenValidation validate(std::string_view token) const;

  // "cannot refresh a revoked token", "token not found for refresh"; under
  // OnRefresh the old value is revoked first ("failed to revoke token: ...")
  // and a token of the same kind made from its claims with default_ttl (a
  // failed creation leaves the old one revoked); under None a JWT fails
  // ("cannot extend a JWT's TTL in place ...") and another kind gets expiry
  // now + refresh_ttl ("failed to update expiry: ...").
  Result<IssuedToken, EnterpriseError> refresh(std::string_view token) const;

  // The storage's revoke and is_revoked over the keys above; revoking a
  // never-issued value succeeds, and revokes that text alone.
  Result<void, EnterpriseError> revoke(std::string_view token) const;
  bool is_revoked(std::string_view token) const;

  const TokenConfig& config() const noexcept { return config_; }
  const std::shared_ptr<TokenStorage>& storage() const noexcept { return storage_; }

 private:
  Result<IssuedToken, EnterpriseError> create(TokenType type, const TokenClaims& claims,
                                              const TokenOptions& options) const;
  TokenValidation validate_stored(std::string_view token) const;
  // The signature and claims of a JWT, revocation not consulted.
  TokenValidation validate_jwt(std::string_view token) const;
  TokenValidation validate_hs256(std::string_view token) const;
  TokenValidation validate_asymmetric(std::string_view token) const;

  TokenConfig config_;
  std::shared_ptr<TokenStorage> storage_;
  const common::async::Clock* clock_;
};

}  // namespace quorvel::enterprise::tokens
