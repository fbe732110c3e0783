/*
 * Takes SSO callbacks from raw JSON to a finished session and checks each stage on the way. The
 * fixture builds an OIDC provider with a fixed clock and a local key set; `id_token` signs claims
 * with the matching key and `response` wraps the result as callback data. The tests then feed that
 * data to the synchronous handlers, with or without an expected state and nonce, or call the
 * single stages for state checking, parsing and session building directly. Failures are compared
 * by kind and message, because callers see the messages unchanged.
 */
#include "enterprise/sso/callback.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/value/json.hpp"
#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {

using namespace std::chrono_literals;
using auth::jwt::Algorithm;
namespace jwt = auth::jwt;
using common::time::UtcDateTime;

// The one time base for the clock and for the `iat` and `exp` claims. Expected times are written
// as offsets from it, so they hold whenever the test runs.
constexpr std::int64_t kNow = 1'700'000'000;

// Gives each test its own provider, clock and signing helpers. The mapping set here decides what
// the session tests expect: name from "name", roles from "groups", and two custom attributes.
class CallbackTest : public ::testing::Test {
 protected:
  // Wall time with a fraction, so that kept and dropped fractions show.
  CallbackTest() : clock_(common::async::SystemTime{} + std::chrono::seconds(kNow) + 250ms) {
    SsoConfig config = testing::oidc_config();
    config.attribute_mapping.name = "name";
    config.attribute_mapping.roles = "groups";
    // A full stop in a path steps into an object, so "org.tenant" finds "t-9" in the claim
    // {"org":{"tenant":"t-9"}} that `id_token` writes.
    config.attribute_mapping.custom = {{"verified", "email_verified"}, {"tenant", "org.tenant"}};
    auto p = SsoProvider::create(config, clock_);
    // An EXPECT, because the ASSERT macros return from the enclosing function in a way a
    // constructor does not allow.
    EXPECT_TRUE(p);
    provider_.emplace(std::move(p).value());
    provider_->set_oidc_discovery(testing::discovery());
    // The key is published under the id "rsa", the same `kid` that `id_token` puts in its header;
    // with differing ids the signature could not be matched to a key.
    auto set = parse_key_set(testing::jwks({testing::rsa_key().jwk("rsa")}));
    provider_->set_oidc_jwks(*set);
  }

  // `extra` is pasted in as raw JSON members without a leading comma. The default adds the nonce
  // "n-1"; an empty string gives a token with no nonce at all.
  static std::string id_token(std::string_view extra = R"("nonce":"n-1")", std::int64_t exp = kNow + 600) {
    std::string claims = R"({"iss":"https://idp.example","sub":"user-1","aud":"app-client","email":"u@x.example",)"
                         R"("email_verified":true,"name":"Ann","groups":["admin","ops"],"org":{"tenant":"t-9"},)"
                         R"("exp":)" + std::to_string(exp) + R"(,"iat":)" + std::to_string(kNow);
    if (!extra.empty()) claims += "," + std::string(extra);
    claims += "}";
    jwt::Header header;
    header.alg = Algorithm::RS256;
    header.kid = "rsa";
    return testing::secret(*jwt::encode(header, claims, *jwt::Key::from_pem(testing::rsa_key().private_pem)));
  }

  // A token response as callback data.
  static std::string response(const std::string& token, std::string_view extra = R"("expires_in":3600)") {
    // The access token ends in the last 12 characters of the ID token, so `token` must be at least
    // that long: for a shorter one the subtraction wraps and `substr` throws.
    std::string out = R"({"access_token":")" + testing::secret("access-" + token.substr(token.size() - 12)) +
                      R"(","token_type":"Bearer","id_token":")" + token + "\"";
    // An empty `extra` leaves out `expires_in`, which is how a test reaches the fallback to `exp`.
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
  }

  const SsoProvider& provider() const { return *provider_; }

  // Declared before the provider that is created with it, so it is constructed first and destroyed
  // last.
  common::async::ManualClock clock_;
  // Optional because the provider comes out of `create`, which can fail, and so is put in place in
  // the constructor's body.
  std::optional<SsoProvider> provider_;
};

TEST_F(CallbackTest, TokenResponseBecomesAMappedSession) {
  const std::string token = id_token();
  // The state must equal the "st" in the response and the nonce the "n-1" in the signed token; the
  // two travel in different places and are checked separately.
  auto session = handle_callback_with_state(provider(), response(token, R"("expires_in":3600,"refresh_token":"r-1","state":"st")"),
                                            "st", "n-1");
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->user.user_id, "user-1");
  EXPECT_EQ(session->user.email, "u@x.example");
  EXPECT_EQ(session->user.name, "Ann");
  EXPECT_EQ(session->user.roles, (std::vector<std::string>{"admin", "ops"}));
  EXPECT_EQ(session->user.provider, "acme-idp");
  // email_verified is not an attribute, so the custom mapping finds nothing.
  EXPECT_EQ(session->user.attributes, (std::map<std::string, std::string>{{"tenant", "t-9"}}));
  EXPECT_EQ(session->id_token, token);
  // The session id is the token's nonce. The expiry test below shows the other side: without a
  // nonce it is unset.
  EXPECT_EQ(session->idp_session_id, "n-1");
  EXPECT_EQ(session->refresh_token, "r-1");
  EXPECT_TRUE(session->token.starts_with("access-"));
  // expires_in wins over exp and keeps now's fraction.
  EXPECT_EQ(session->expires_at, (UtcDateTime{kNow + 3600, 250'000'000}));
  // The clock has not moved since the session was built, so the session still has its full hour to
  // run.
  EXPECT_TRUE(provider().validate_session(*session));
}

TEST_F(CallbackTest, ExpiryFallsBackFromExpiresInToExpToAnHour) {
  const std::string token = id_token("", kNow + 600);
  struct Case {
    const char* extra;
    UtcDateTime want;
  };
  // A usable `expires_in` counts from now and keeps the quarter second, while `exp` is a whole
  // second. Zero is usable and gives an expiry of exactly now. Absent, null, 10^18 (past the date
  // range), 2^63 and 2^64-1 (both past a signed 64-bit integer) all fall back to `exp`, kNow +
  // 600.
  const Case cases[] = {
      {R"("expires_in":3600)", {kNow + 3600, 250'000'000}},
      {"", {kNow + 600, 0}},
      {R"("expires_in":null)", {kNow + 600, 0}},
      {R"("expires_in":1000000000000000000)", {kNow + 600, 0}},
      {R"("expires_in":9223372036854775808)", {kNow + 600, 0}},
      {R"("expires_in":18446744073709551615)", {kNow + 600, 0}},
      {R"("expires_in":0)", {kNow, 250'000'000}},
  };
  for (const Case& c : cases) {
    auto session = handle_callback(provider(), response(token, c.extra));
    ASSERT_TRUE(session) << c.extra << ": " << session.error().to_string();
    EXPECT_EQ(session->expires_at, c.want) << c.extra;
    // A token without a nonce, completed with none expected.
    EXPECT_EQ(session->idp_session_id, std::nullopt);
  }
  // An exp outside the date-time range falls back to an hour from now.
  OidcIdTokenClaims claims;
  claims.exp = INT64_MAX;
  OidcTokenResponse none;
  EXPECT_EQ(build_oidc_session(claims, SsoUser{}, none, clock_).expires_at, (UtcDateTime{kNow + 3600, 250'000'000}));
  // This is 2^63 - 1, the largest value that still fits a signed 64-bit integer, so a range check
  // on the number alone lets it through. Added to now it is out of range, `exp` is too, and only
  // the hour remains.
  none.expires_in = (std::uint64_t{1} << 63) - 1;
  EXPECT_EQ(build_oidc_session(claims, SsoUser{}, none, clock_).expires_at, (UtcDateTime{kNow + 3600, 250'000'000}));
}

TEST_F(CallbackTest, CompletionFailuresPassOnUnchanged) {
  // An empty `id_token` is still a string, so the callback parses and the failure comes later,
  // from reading the token's header.
  auto empty = handle_callback(provider(), R"({"access_token":"a","token_type":"Bearer","id_token":""})");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().to_string().starts_with("SSO token error: ID token header parse failed: "))
      << empty.error().to_string();
  const std::string token = id_token();
  // The state matches here, so the refusal comes from the nonce: the token says "n-1" and the
  // caller expects "n-2".
  EXPECT_EQ(handle_callback_with_state(provider(), response(token, R"("state":"s")"), "s", "n-2").error().kind(),
            SsoError::Kind::Authentication);
  // A claim the mapping requires is missing.
  SsoConfig needs_upn = testing::oidc_config();
  needs_upn.attribute_mapping.user_id = "upn";
  auto p = SsoProvider::create(needs_upn, clock_);
  // Sharing the fixture's keys lets the same token pass its signature check, so that the mapping
  // is the step that fails.
  p->set_oidc_jwks(*provider().oidc()->configured_key_set);
  EXPECT_EQ(handle_callback(*p, response(token)).error().to_string(),
            "SSO attribute mapping error: required claim 'upn' (user_id): claim not found: upn");
  // Attributes leave out aud, exp, iat, nonce and email_verified.
  auto claims = verify_id_token(provider(), token);
  ASSERT_TRUE(claims);
  const ClaimSet attributes = claims_to_attributes(*claims);
  // The token does carry all five of these claims, so their absence is the doing of the
  // conversion.
  for (const char* absent : {"aud", "exp", "iat", "nonce", "email_verified"}) EXPECT_FALSE(attributes.contains(absent));
  for (const char* present : {"sub", "iss", "email", "name", "groups", "org"}) EXPECT_TRUE(attributes.contains(present));
}

TEST_F(CallbackTest, StateChecks) {
  struct Case {
    const char* data;
    const char* expected;
    std::string message;  // "" when accepted
  };
  const std::string kMismatch =
      "OIDC state mismatch: returned state does not match expected (possible CSRF); rejecting callback";
  const std::string kMissing = "callback is missing 'state'; CSRF validation cannot proceed";
  // An empty expected state is refused even when the returned one is empty too, so two blanks
  // never count as a match. "abd" differs at equal length and "abcd" only by being longer; both
  // are mismatches. A state that is not a string, or data that is not an object, counts as
  // missing.
  const Case cases[] = {
      {R"({"state":"abc"})", "abc", ""},
      {R"({"state":""})", "", "expected state is empty; cannot validate CSRF state"},
      {R"({"state":"abd"})", "abc", kMismatch},
      {R"({"state":"abcd"})", "abc", kMismatch},
      {R"({"state":7})", "abc", kMissing},
      {R"({"code":"c"})", "abc", kMissing},
      {R"(["abc"])", "abc", kMissing},
      {"not json", "abc", "failed to parse callback data as JSON for state validation: "},
  };
  for (const Case& c : cases) {
    auto got = validate_state(c.data, c.expected);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.data;
    } else {
      ASSERT_FALSE(got) << c.data;
      EXPECT_EQ(got.error().kind(), SsoError::Kind::Authentication);
      // Compared by prefix, since the parse failure goes on with the JSON reader's own detail.
      EXPECT_TRUE(got.error().message().starts_with(c.message)) << c.data << ": " << got.error().message();
    }
  }
}

TEST_F(CallbackTest, CallbackDataIsReadAsCodeErrorOrTokenResponse) {
  struct Case {
    std::string data;
    std::string message;  // "" for the forms checked below
  };
  const std::string kMissingCode = "OIDC callback missing 'code' field";
  // A string `error` wins over a `code` beside it, but a numeric one is ignored and the code is
  // read. The presence of `id_token`, even as a number, selects the token response form, which
  // also requires `access_token` and `token_type`. `expires_in` has to be a non-negative whole
  // number, so -1 and 1.5 are refused, and a repeated field is an error instead of the last one
  // winning.
  const Case cases[] = {
      {"[]", kMissingCode},
      {R"("text")", kMissingCode},
      {"{}", kMissingCode},
      {"{", "failed to parse OIDC callback data as JSON: "},
      {R"({"error":"access_denied","code":"c"})", "IdP returned error: access_denied: no description"},
      {R"({"error":"x","error_description":"user said no"})", "IdP returned error: x: user said no"},
      {R"({"error":5,"code":"c"})", ""},
      {R"({"code":7})", kMissingCode},
      {R"({"id_token":"t","access_token":"a"})", "failed to parse token response: missing field `token_type`"},
      {R"({"id_token":"t","token_type":"Bearer"})", "failed to parse token response: missing field `access_token`"},
      {R"({"id_token":"t","access_token":"a","token_type":"B","expires_in":-1})", "failed to parse token response: "},
      {R"({"id_token":"t","access_token":"a","token_type":"B","expires_in":1.5})", "failed to parse token response: "},
      {R"({"id_token":"t","access_token":"a","token_type":"B","access_token":"b"})",
       "failed to parse token response: duplicate field `access_token`"},
      {R"({"id_token":7,"access_token":"a","token_type":"B"})", "failed to parse token response: "},
  };
  for (const Case& c : cases) {
    auto got = parse_oidc_callback(c.data);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.data;
      continue;
    }
    ASSERT_FALSE(got) << c.data;
    EXPECT_EQ(got.error().kind(), SsoError::Kind::Authentication);
    EXPECT_TRUE(got.error().message().starts_with(c.message)) << c.data << ": " << got.error().message();
  }
  // With both a code and an `id_token` present, the code decides the form.
  auto code = parse_oidc_callback(R"({"code":"abc","state":"s","id_token":"t"})");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->form, OidcCallbackData::Form::Code);
  EXPECT_EQ(code->code, "abc");
  EXPECT_EQ(code->state, "s");
  // A null `refresh_token` reads as absent, and the unknown field "x" is ignored.
  auto response = parse_oidc_callback(R"({"id_token":"t","access_token":"a","token_type":"B","state":"s",
                                          "refresh_token":null,"expires_in":60,"scope":"openid","x":[1]})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->form, OidcCallbackData::Form::TokenResponse);
  EXPECT_EQ(response->token_response.id_token, "t");
  EXPECT_EQ(response->token_response.refresh_token, std::nullopt);
  EXPECT_EQ(response->token_response.expires_in, 60u);
  EXPECT_EQ(response->token_response.scope, "openid");

  // The synchronous path refuses a code, also beside an id_token.
  auto refused = handle_callback(provider(), R"({"code":"abc","id_token":"t"})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "received an authorization code, but the synchronous callback path performs no token exchange"));
}

TEST_F(CallbackTest, OnlyTheStatefulCallbackChecksTheState) {
  const std::string data = response(id_token(), R"("state":"wrong")");
  // The plain handler accepts this although the state is "wrong" and the token has a nonce nobody
  // asked for: with no expected values given, neither is compared.
  EXPECT_TRUE(handle_callback(provider(), data));
  EXPECT_EQ(handle_callback_with_state(provider(), data, "right").error().message(),
            "OIDC state mismatch: returned state does not match expected (possible CSRF); rejecting callback");
  // The state check comes before anything else is read.
  EXPECT_EQ(handle_callback_with_state(provider(), R"({"state":"wrong","code":7})", "right").error().message(),
            "OIDC state mismatch: returned state does not match expected (possible CSRF); rejecting callback");

  // The state check runs before the protocol is looked at, so a SAML provider gets the same JSON
  // rules: a wrapper without `state` is refused, and bare XML fails as JSON.
  auto saml = SsoProvider::create(testing::saml_config(), clock_);
  EXPECT_EQ(handle_callback_with_state(*saml, R"({"SAMLResponse":"PHNhbWxw"})", "s").error().message(),
            "callback is missing 'state'; CSRF validation cannot proceed");
  EXPECT_TRUE(handle_callback_with_state(*saml, "<samlp:Response/>", "s")
                  .error()
                  .message()
                  .starts_with("failed to parse callback data as JSON for state validation: "));
  // What passes the state check is JSON, which the SAML reading refuses.
  auto json = handle_callback_with_state(*saml, R"({"state":"s"})", "s", "nonce");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().kind(), SsoError::Kind::Authentication);
  EXPECT_TRUE(json.error().message().starts_with("SAML payload is neither XML nor valid base64: ")) << json.error().message();
  // The fixture's provider is set up for OIDC, so the SAML entry point finds no handler and
  // refuses before the payload matters.
  EXPECT_EQ(handle_saml_callback(provider(), "x").error().message(), "SAML handler not initialized");
}

}  // namespace
}  // namespace quorvel::enterprise::sso
