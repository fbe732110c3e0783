// RequestAuthError: the one error of request authentication, shared by the
// components that check credentials: token validation, key-set documents
// and keys chosen from them, enterprise sign-on, API keys and the
// configuration of all of these. It carries no HTTP status; whoever answers
// a request picks the status, so the value only travels inside setup errors
// and messages.
//
//   RequestAuthError::token_too_old(400, 300).to_string()
//     == "token too old: age 400s exceeds max 300s"
//   RequestAuthError::jwks("failed to parse JWKS JSON").message()
//     == "failed to parse JWKS JSON"
//
// Plain value that owns its texts; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/jwt.hpp"
#include "common/error_skeleton.hpp"

namespace quorvel::auth {

struct RequestAuthErrorKinds {
  enum class Kind : std::uint8_t {
    WeakSecret,
    JwtValidation,
    NoSigningKey,
    NoVerifyingKey,
    InvalidKeyMaterial,
    Jwks,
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
  };
  // The kinds that carry one text, and those that carry nothing, share a
  // shape each; the tag keeps them apart in the variant.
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
    jwt::JwtError error;
    friend bool operator==(const JwtValidation&, const JwtValidation&) = default;
  };
  using NoSigningKey = Bare<Kind::NoSigningKey>;
  using NoVerifyingKey = Bare<Kind::NoVerifyingKey>;
  using InvalidKeyMaterial = Text<Kind::InvalidKeyMaterial>;
  using Jwks = Text<Kind::Jwks>;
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

  using Detail = std::variant<WeakSecret, JwtValidation, NoSigningKey, NoVerifyingKey, InvalidKeyMaterial, Jwks,
                              MissingAuthHeader, Forbidden, SsoProvider, OAuthStateMismatch, TenantNotFound,
                              MissingApiKey, InvalidApiKey, RateLimitExceeded, AuditStore, Config, TokenTooOld>;
  static constexpr std::string_view kKindNames[] = {
      "WeakSecret",        "JwtValidation", "NoSigningKey",       "NoVerifyingKey", "InvalidKeyMaterial", "Jwks",
      "MissingAuthHeader", "Forbidden",     "SsoProvider",        "OAuthStateMismatch", "TenantNotFound",
      "MissingApiKey",     "InvalidApiKey", "RateLimitExceeded", "AuditStore",     "Config",             "TokenTooOld"};
};

class RequestAuthError : public common::ErrorBase<RequestAuthErrorKinds> {
 public:
  static RequestAuthError weak_secret(std::string algorithm) { return RequestAuthError(WeakSecret{std::move(algorithm)}); }
  static RequestAuthError jwt_validation(jwt::JwtError error) { return RequestAuthError(JwtValidation{std::move(error)}); }
  static RequestAuthError no_signing_key() { return RequestAuthError(NoSigningKey{}); }
  static RequestAuthError no_verifying_key() { return RequestAuthError(NoVerifyingKey{}); }
  static RequestAuthError invalid_key_material(std::string text) {
    return RequestAuthError(InvalidKeyMaterial{std::move(text)});
  }
  static RequestAuthError jwks(std::string text) { return RequestAuthError(Jwks{std::move(text)}); }
  static RequestAuthError missing_auth_header() { return RequestAuthError(MissingAuthHeader{}); }
  static RequestAuthError forbidden() { return RequestAuthError(Forbidden{}); }
  static RequestAuthError sso_provider(std::string text) { return RequestAuthError(SsoProvider{std::move(text)}); }
  static RequestAuthError oauth_state_mismatch() { return RequestAuthError(OAuthStateMismatch{}); }
  static RequestAuthError tenant_not_found() { return RequestAuthError(TenantNotFound{}); }
  static RequestAuthError missing_api_key() { return RequestAuthError(MissingApiKey{}); }
  static RequestAuthError invalid_api_key() { return RequestAuthError(InvalidApiKey{}); }
  static RequestAuthError rate_limit_exceeded() { return RequestAuthError(RateLimitExceeded{}); }
  static RequestAuthError audit_store(std::string text) { return RequestAuthError(AuditStore{std::move(text)}); }
  static RequestAuthError config(std::string text) { return RequestAuthError(Config{std::move(text)}); }
  static RequestAuthError token_too_old(std::uint64_t age_secs, std::uint64_t max_age_secs) {
    return RequestAuthError(TokenTooOld{age_secs, max_age_secs});
  }

  // The display text: "JWKS error: <text>", "missing authorization header",
  // "JWT validation failed: <the JWT error's text>", ... Never fails.
  std::string to_string() const;
  // The bare payload text of the kinds that carry one (WeakSecret's
  // algorithm, InvalidKeyMaterial, Jwks, SsoProvider, AuditStore, Config),
  // for callers that wrap it into an error of their own; empty for every
  // other kind.
  const std::string& message() const noexcept;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::auth
