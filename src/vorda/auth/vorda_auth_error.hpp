// VordaAuthError: the service platform's own authentication error, the one
// its authentication plug-in reports while it builds the JWT layer. It is
// narrower than the shared auth::RequestAuthError, into which every key
// failure folds as Config and key-set failures as JwksVerification; every
// RequestAuthError converts into it (so QV_TRY carries one into a
// Result<T, VordaAuthError>). Like its source it has no HTTP status.
//
//   VordaAuthError(auth::RequestAuthError::jwks("token header parse failed")).to_string()
//     == "JWKS verification failed: token header parse failed"
//   VordaAuthError(auth::RequestAuthError::no_signing_key()).kind() == VordaAuthError::Kind::Config
//
// Plain value that owns its texts; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/jwt.hpp"
#include "auth/request_auth_error.hpp"
#include "common/error_skeleton.hpp"

namespace quorvel::vorda {

struct VordaAuthErrorKinds {
  enum class Kind : std::uint8_t {
    WeakSecret,
    JwtValidation,
    MissingAuthHeader,
    Forbidden,
    SsoProvider,
    OAuthStateMismatch,
    TenantNotFound,
    MissingApiKey,
    InvalidApiKey,
    RateLimitExceeded,
    AuditStore,
    Config,
    TokenTooOld,
    JwksVerification,
  };
  template <Kind K>
  struct Text {
    std::string message;
    friend bool operator==(const Text&, const Text&) = default;
  };
  template <Kind K>
  struct Bare {
    friend bool operator==(const Bare&, const Bare&) = default;
  };
  // The text is the name of the algorithm the secret was meant for.
  using WeakSecret = Text<Kind::WeakSecret>;
  struct JwtValidation {
    auth::jwt::JwtError error;
    friend bool operator==(const JwtValidation&, const JwtValidation&) = default;
  };
  using MissingAuthHeader = Bare<Kind::MissingAuthHeader>;
  using Forbidden = Bare<Kind::Forbidden>;
  using SsoProvider = Text<Kind::SsoProvider>;
  using OAuthStateMismatch = Bare<Kind::OAuthStateMismatch>;
  using TenantNotFound = Bare<Kind::TenantNotFound>;
  using MissingApiKey = Bare<Kind::MissingApiKey>;
  using InvalidApiKey = Bare<Kind::InvalidApiKey>;
  using RateLimitExceeded = Bare<Kind::RateLimitExceeded>;
  using AuditStore = Text<Kind::AuditStore>;
  using Config = Text<Kind::Config>;
  struct TokenTooOld {
    std::uint64_t age_secs = 0;
    std::uint64_t max_age_secs = 0;
    friend bool operator==(const TokenTooOld&, const TokenTooOld&) = default;
  };
  using JwksVerification = Text<Kind::JwksVerification>;

  using Detail = std::variant<WeakSecret, JwtValidation, MissingAuthHeader, Forbidden, SsoProvider,
                              OAuthStateMismatch, TenantNotFound, MissingApiKey, InvalidApiKey, RateLimitExceeded,
                              AuditStore, Config, TokenTooOld, JwksVerification>;
  static constexpr std::string_view kKindNames[] = {
      "WeakSecret",     "JwtValidation",  "MissingAuthHeader", "Forbidden",     "SsoProvider",
      "OAuthStateMismatch", "TenantNotFound", "MissingApiKey", "InvalidApiKey", "RateLimitExceeded",
      "AuditStore",     "Config",         "TokenTooOld",       "JwksVerification"};
};

class VordaAuthError : public common::ErrorBase<VordaAuthErrorKinds> {
 public:
  // The conversion, kind by kind: NoSigningKey, NoVerifyingKey and
  // InvalidKeyMaterial become Config ("no JWT signing key configured for the
  // selected algorithm", "no JWT verifying key configured for the selected
  // algorithm", "invalid JWT key material: <text>"); Jwks becomes
  // JwksVerification with the same text; every other kind keeps its name and
  // payload.
  explicit VordaAuthError(auth::RequestAuthError from);

  static VordaAuthError weak_secret(std::string algorithm) { return VordaAuthError(WeakSecret{std::move(algorithm)}); }
  static VordaAuthError jwt_validation(auth::jwt::JwtError error) {
    return VordaAuthError(JwtValidation{std::move(error)});
  }
  static VordaAuthError missing_auth_header() { return VordaAuthError(MissingAuthHeader{}); }
  static VordaAuthError forbidden() { return VordaAuthError(Forbidden{}); }
  static VordaAuthError sso_provider(std::string text) { return VordaAuthError(SsoProvider{std::move(text)}); }
  static VordaAuthError oauth_state_mismatch() { return VordaAuthError(OAuthStateMismatch{}); }
  static VordaAuthError tenant_not_found() { return VordaAuthError(TenantNotFound{}); }
  static VordaAuthError missing_api_key() { return VordaAuthError(MissingApiKey{}); }
  static VordaAuthError invalid_api_key() { return VordaAuthError(InvalidApiKey{}); }
  static VordaAuthError rate_limit_exceeded() { return VordaAuthError(RateLimitExceeded{}); }
  static VordaAuthError audit_store(std::string text) { return VordaAuthError(AuditStore{std::move(text)}); }
  static VordaAuthError config(std::string text) { return VordaAuthError(Config{std::move(text)}); }
  static VordaAuthError token_too_old(std::uint64_t age_secs, std::uint64_t max_age_secs) {
    return VordaAuthError(TokenTooOld{age_secs, max_age_secs});
  }
  static VordaAuthError jwks_verification(std::string text) {
    return VordaAuthError(JwksVerification{std::move(text)});
  }

  // The display text: "auth configuration error: <text>", "JWKS
  // verification failed: <text>", ... Never fails.
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::vorda
