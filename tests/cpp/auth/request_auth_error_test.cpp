/*
 * Pins down how RequestAuthError values made by its factory functions are reported and compared. A
 * table drives the first test: each row pairs an error with the kind, kind name, full text and
 * bare message expected of it, and the row's position is itself an expected value. The other tests
 * look at the token age payload and at equality. The tests share no state, so they can run in any
 * order.
 */
#include "auth/request_auth_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::auth {
namespace {

using Kind = RequestAuthError::Kind;

struct DisplayCase {
  RequestAuthError error;
  Kind kind;
  std::string kind_name;
  std::string text;
  std::string message;  // the bare payload text, empty where there is none
};

TEST(RequestAuthError, EveryKindShowsItsTextInKindOrder) {
  const std::vector<DisplayCase> cases = {
      {RequestAuthError::weak_secret("HS256"), Kind::WeakSecret, "WeakSecret",
       "JWT secret too weak: must be at least 32 bytes for HS256", "HS256"},
      {RequestAuthError::jwt_validation(jwt::JwtError(jwt::JwtError::Kind::ExpiredSignature, "token has expired")),
       Kind::JwtValidation, "JwtValidation", "JWT validation failed: token has expired", ""},
      {RequestAuthError::no_signing_key(), Kind::NoSigningKey, "NoSigningKey",
       "no signing key configured for the selected algorithm", ""},
      {RequestAuthError::no_verifying_key(), Kind::NoVerifyingKey, "NoVerifyingKey",
       "no verifying key configured for the selected algorithm", ""},
      {RequestAuthError::invalid_key_material("not PEM"), Kind::InvalidKeyMaterial, "InvalidKeyMaterial",
       "invalid key material: not PEM", "not PEM"},
      {RequestAuthError::jwks("failed to parse JWKS JSON"), Kind::Jwks, "Jwks",
       "JWKS error: failed to parse JWKS JSON", "failed to parse JWKS JSON"},
      {RequestAuthError::missing_auth_header(), Kind::MissingAuthHeader, "MissingAuthHeader",
       "missing authorization header", ""},
      {RequestAuthError::forbidden(), Kind::Forbidden, "Forbidden", "Forbidden: insufficient permissions", ""},
      {RequestAuthError::sso_provider("idp down"), Kind::SsoProvider, "SsoProvider", "SSO provider error: idp down",
       "idp down"},
      {RequestAuthError::oauth_state_mismatch(), Kind::OAuthStateMismatch, "OAuthStateMismatch",
       "OAuth state mismatch or expired", ""},
      {RequestAuthError::tenant_not_found(), Kind::TenantNotFound, "TenantNotFound",
       "tenant not found in token or header", ""},
      {RequestAuthError::missing_api_key(), Kind::MissingApiKey, "MissingApiKey", "missing API key", ""},
      {RequestAuthError::invalid_api_key(), Kind::InvalidApiKey, "InvalidApiKey", "invalid API key", ""},
      {RequestAuthError::rate_limit_exceeded(), Kind::RateLimitExceeded, "RateLimitExceeded", "rate limit exceeded",
       ""},
      {RequestAuthError::audit_store("disk full"), Kind::AuditStore, "AuditStore", "audit store error: disk full",
       "disk full"},
      {RequestAuthError::config("no issuer"), Kind::Config, "Config", "auth configuration error: no issuer",
       "no issuer"},
      {RequestAuthError::token_too_old(400, 300), Kind::TokenTooOld, "TokenTooOld",
       "token too old: age 400s exceeds max 300s", ""},
  };
  // The count is written by hand, so adding or removing a row means changing it too.
  ASSERT_EQ(cases.size(), 17u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const DisplayCase& c = cases[i];
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    // Row order matters here: the NoSigningKey row has index 2, so that enumerator must have the
    // numeric value 2. A kind inserted in the middle of the enum needs its row at the same
    // position, or the later rows fail.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << c.text;
    EXPECT_EQ(c.error.kind_name(), c.kind_name);
    EXPECT_EQ(c.error.to_string(), c.text);
    // A payload can appear in the full text and still give an empty message: the JwtValidation and
    // TokenTooOld rows expect this, while WeakSecret gives just "HS256".
    EXPECT_EQ(c.error.message(), c.message) << c.text;
  }
}

TEST(RequestAuthError, TokenTooOldKeepsAgeBeforeMaximumAndFullRange) {
  const auto old = RequestAuthError::token_too_old(400, 300);
  // A fatal check, because the next two lines dereference the pointer that get returns.
  ASSERT_NE(old.get<RequestAuthError::TokenTooOld>(), nullptr);
  EXPECT_EQ(old.get<RequestAuthError::TokenTooOld>()->age_secs, 400u);
  EXPECT_EQ(old.get<RequestAuthError::TokenTooOld>()->max_age_secs, 300u);
  // The largest 64-bit value must print with all its digits; passing through a signed 64-bit type
  // would show -1 instead.
  EXPECT_EQ(RequestAuthError::token_too_old(UINT64_MAX, 0).to_string(),
            "token too old: age 18446744073709551615s exceeds max 0s");
}

TEST(RequestAuthError, EqualWhenKindAndPayloadAgree) {
  EXPECT_EQ(RequestAuthError::jwks("a"), RequestAuthError::jwks("a"));
  EXPECT_NE(RequestAuthError::jwks("a"), RequestAuthError::jwks("b"));
  // Same text, different kinds.
  EXPECT_NE(RequestAuthError::jwks("a"), RequestAuthError::config("a"));
  // Neither error is given an argument, so the kind alone has to make them unequal.
  EXPECT_NE(RequestAuthError::no_signing_key(), RequestAuthError::no_verifying_key());
  // The same two numbers swapped must differ, so age and maximum are compared each in its own
  // place.
  EXPECT_NE(RequestAuthError::token_too_old(1, 2), RequestAuthError::token_too_old(2, 1));
}

}  // namespace
}  // namespace quorvel::auth
