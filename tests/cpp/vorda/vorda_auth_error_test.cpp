/*
 * Checks that a RequestAuthError turns into the matching VordaAuthError without losing its kind,
 * data or wording. A table pairs each source error with the value built directly on the other
 * side, and both must compare equal and print the same text. A second test pins the numbers and
 * names of selected kinds, and a third lets the conversion happen implicitly, when a function
 * returning one error type passes on a failure of the other.
 */
#include "vorda/auth/vorda_auth_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result.hpp"

namespace quorvel::vorda {
namespace {

using auth::RequestAuthError;
using auth::jwt::JwtError;
using Kind = VordaAuthError::Kind;

// Called once for each side of the table row, so the source and the expected value carry equal but
// separate errors.
JwtError expired() { return JwtError(JwtError::Kind::ExpiredSignature, "token has expired"); }

// One row of the conversion table. text is the expected display text of both the converted and the
// directly built value, and also names the row when a check fails.
struct ConversionCase {
  RequestAuthError from;
  VordaAuthError to;  // the value the conversion must give, built directly
  Kind kind;
  std::string text;
};

// The explicit constructor call does the conversion. Comparing whole values as well as kinds
// catches a lost payload, such as the 400 and 300 seconds of token_too_old.
TEST(VordaAuthError, ConvertsEveryRequestAuthErrorKind) {
  const std::vector<ConversionCase> cases = {
      {RequestAuthError::weak_secret("HS512"), VordaAuthError::weak_secret("HS512"), Kind::WeakSecret,
       "JWT secret too weak: must be at least 32 bytes for HS512"},
      {RequestAuthError::jwt_validation(expired()), VordaAuthError::jwt_validation(expired()), Kind::JwtValidation,
       "JWT validation failed: token has expired"},
      // The key failures fold into Config rather than keep kinds of their own.
      {RequestAuthError::no_signing_key(),
       VordaAuthError::config("no JWT signing key configured for the selected algorithm"), Kind::Config,
       "auth configuration error: no JWT signing key configured for the selected algorithm"},
      {RequestAuthError::no_verifying_key(),
       VordaAuthError::config("no JWT verifying key configured for the selected algorithm"), Kind::Config,
       "auth configuration error: no JWT verifying key configured for the selected algorithm"},
      {RequestAuthError::invalid_key_material("bad PEM"), VordaAuthError::config("invalid JWT key material: bad PEM"),
       Kind::Config, "auth configuration error: invalid JWT key material: bad PEM"},
      {RequestAuthError::jwks("token header parse failed"), VordaAuthError::jwks_verification("token header parse failed"),
       Kind::JwksVerification, "JWKS verification failed: token header parse failed"},
      {RequestAuthError::missing_auth_header(), VordaAuthError::missing_auth_header(), Kind::MissingAuthHeader,
       "missing authorization header"},
      {RequestAuthError::forbidden(), VordaAuthError::forbidden(), Kind::Forbidden,
       "Forbidden: insufficient permissions"},
      {RequestAuthError::sso_provider("x"), VordaAuthError::sso_provider("x"), Kind::SsoProvider,
       "SSO provider error: x"},
      {RequestAuthError::oauth_state_mismatch(), VordaAuthError::oauth_state_mismatch(), Kind::OAuthStateMismatch,
       "OAuth state mismatch or expired"},
      {RequestAuthError::tenant_not_found(), VordaAuthError::tenant_not_found(), Kind::TenantNotFound,
       "tenant not found in token or header"},
      {RequestAuthError::missing_api_key(), VordaAuthError::missing_api_key(), Kind::MissingApiKey, "missing API key"},
      {RequestAuthError::invalid_api_key(), VordaAuthError::invalid_api_key(), Kind::InvalidApiKey, "invalid API key"},
      {RequestAuthError::rate_limit_exceeded(), VordaAuthError::rate_limit_exceeded(), Kind::RateLimitExceeded,
       "rate limit exceeded"},
      {RequestAuthError::audit_store("disk full"), VordaAuthError::audit_store("disk full"), Kind::AuditStore,
       "audit store error: disk full"},
      {RequestAuthError::config("no issuer"), VordaAuthError::config("no issuer"), Kind::Config,
       "auth configuration error: no issuer"},
      {RequestAuthError::token_too_old(400, 300), VordaAuthError::token_too_old(400, 300), Kind::TokenTooOld,
       "token too old: age 400s exceeds max 300s"},
  };
  // The 17 source errors land on 14 distinct kinds, because no_signing_key, no_verifying_key,
  // invalid_key_material and config all become Config. A row added or dropped must change this
  // count too.
  ASSERT_EQ(cases.size(), 17u);
  for (const ConversionCase& c : cases) {
    const VordaAuthError got(c.from);
    EXPECT_EQ(got.kind(), c.kind) << c.text;
    EXPECT_EQ(got, c.to) << c.text;
    EXPECT_EQ(got.to_string(), c.text);
    // The directly built value is printed as well, so the wording is checked apart from the
    // conversion.
    EXPECT_EQ(c.to.to_string(), c.text);
  }
}

// The checks fix numeric values, so a kind inserted in the middle of the enum shifts the later
// ones and fails here. JwksVerification stands at 13, after TokenTooOld at 12, although its name
// would suggest a place beside JwtValidation.
TEST(VordaAuthError, KindsAreNumberedInTableOrder) {
  EXPECT_EQ(static_cast<int>(Kind::WeakSecret), 0);
  EXPECT_EQ(static_cast<int>(Kind::MissingAuthHeader), 2);
  EXPECT_EQ(static_cast<int>(Kind::Config), 11);
  EXPECT_EQ(static_cast<int>(Kind::TokenTooOld), 12);
  EXPECT_EQ(static_cast<int>(Kind::JwksVerification), 13);
  EXPECT_EQ(VordaAuthError::jwks_verification("x").kind_name(), "JwksVerification");
  EXPECT_EQ(VordaAuthError::oauth_state_mismatch().kind_name(), "OAuthStateMismatch");
}

// Fails on each call; the int only gives the result a value type to unpack.
Result<int, RequestAuthError> verifying_key() { return Err(RequestAuthError::no_verifying_key()); }

// The macro returns early when verifying_key() fails. Its error type differs from this function's,
// so that return has to convert RequestAuthError to VordaAuthError; the return of key is reached
// only on success.
Result<int, VordaAuthError> build_layer() {
  QV_TRY_ASSIGN(int key, verifying_key());
  return key;
}

// The expected text is the Config wording from the table above, which shows that the early return
// applies the same folding of key failures as the direct conversion.
TEST(VordaAuthError, PropagatesFromRequestAuthErrorResults) {
  const auto built = build_layer();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(),
            "auth configuration error: no JWT verifying key configured for the selected algorithm");
}

}  // namespace
}  // namespace quorvel::vorda
