/*
 * Checks how a JwtConfig judges a token: payloads are written as JSON, signed by the support
 * helpers and handed to validate_token, and the outcome is compared as a flag, an error kind or an
 * exact text. The HMAC tests begin with one shared minimal configuration and set only the rules
 * they examine, so a refusal can be traced to one cause. Tests of age and expiry pass a manual
 * clock, which keeps their boundaries exact to the second. The key set tests use a fixture that
 * signs every token with one RSA key and varies the kid in the header.
 */
#include "vorda/auth/jwt_config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "auth_test_support.hpp"
#include "common/async/clock.hpp"
#include "enterprise/sso/key_set.hpp"

namespace quorvel::vorda {
namespace {

using auth::RequestAuthError;
using auth::jwt::Algorithm;
using auth::jwt::JwtClaims;
using auth::jwt::Key;
using common::async::ManualClock;
using common::async::SystemTime;
using testing::claims;
using testing::hs256;
using testing::kSecret;
using testing::sign;

// Must equal the iat that claims() writes, because the age test sets its clocks relative to it.
constexpr std::int64_t kIat = 1700000000;

// The smallest configuration that accepts tokens from hs256(): the algorithm is left at its
// default, HS256, and no issuer, audience or age rule is set.
JwtConfig hmac_config() {
  JwtConfig c;
  c.secret = std::string(kSecret);
  return c;
}

// Takes the zero of SystemTime as the Unix epoch, so that clock times and the exp and iat claims
// count the same seconds.
SystemTime at(std::int64_t unix_secs) { return SystemTime{} + std::chrono::seconds(unix_secs); }

// An accepted token gives a word of its own, so a wrong acceptance shows up as a readable mismatch
// and error() is not called on a success.
std::string failure(const Result<JwtClaims, RequestAuthError>& r) {
  return r ? std::string("accepted") : r.error().to_string();
}

// The rules the claims reader applies to a verified payload.
TEST(JwtValidation, ClaimsReadingRules) {
  // With only a secret configured, no issuer, audience or age rule can be what refuses a payload
  // below.
  const JwtConfig config = hmac_config();
  struct Case {
    std::string payload;
    bool accepted;
    const char* why;
  };
  // Lies far ahead, so expiry does not interfere. The float row spells the same number as
  // 4102444800.0 and so differs from an accepted exp in notation alone.
  const std::string exp = std::to_string(testing::kFarExp);
  const Case cases[] = {
      {claims(), true, "the three required members"},
      {R"({"sub":"u","exp":)" + exp + "}", false, "no iat, even without max_age_secs"},
      {R"({"exp":)" + exp + R"(,"iat":1})", false, "no sub"},
      {claims("u", R"("aud":"x")"), false, "aud a single string"},
      {claims("u", R"("aud":["x"])"), true, "aud an array"},
      {R"({"sub":"u","exp":)" + exp + R"(,"iat":1.5})", false, "fractional iat"},
      {R"({"sub":"u","exp":)" + exp + R"(,"iat":-1})", false, "negative iat"},
      {R"({"sub":"u","exp":4102444800.0,"iat":1})", false, "exp written as a float"},
      {R"({"sub":"u","exp":)" + exp + R"(,"iat":1,"iat":2})", false, "a member twice"},
      {claims("u", R"("role":7)"), false, "role not a text"},
      {claims("u", R"("permissions":["a",1])"), false, "permissions not all texts"},
      {R"({"sub":null,"exp":)" + exp + R"(,"iat":1})", false, "sub null"},
  };
  for (const auto& c : cases) {
    // Every payload is signed with the configured secret, so a refusal comes from the claims and
    // not from the signature.
    auto r = config.validate_token(hs256(c.payload));
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.why << ": " << failure(r);
    if (!r) {
      EXPECT_EQ(r.error().kind(), RequestAuthError::Kind::JwtValidation) << c.why;
    }
  }
}

// A null role reads as unset and is left out when written. The member scope has no field of its
// own, so it lands in extra; it comes before permissions in the input but after it in the output.
TEST(JwtValidation, NullOptionalsStayUnsetAndExtrasFollowPermissions) {
  auto r = hmac_config().validate_token(
      hs256(claims("u1", R"("role":null,"scope":"read write","permissions":["a"],"aud":["x"],"tenant_id":"t")")));
  ASSERT_TRUE(r) << failure(r);
  EXPECT_EQ(r->role, std::nullopt);
  ASSERT_NE(r->extra.get("scope"), nullptr);
  EXPECT_EQ(
      r->to_json(),
      R"({"sub":"u1","tenant_id":"t","exp":4102444800,"iat":1700000000,"aud":["x"],"permissions":["a"],"scope":"read write"})");
}

// The fields come out in a fixed order whatever the order of assignment. The extras follow them by
// key: zz is inserted first, yet aa is written first.
TEST(JwtClaimsWriting, MembersInIssueOrder) {
  JwtClaims c;
  c.sub = "s";
  c.role = "r";
  c.tenant_id = "t";
  c.exp = 2;
  c.iat = 1;
  c.iss = "i";
  c.aud = {{"a"}};
  c.permissions = {{"p"}};
  c.extra.insert("zz", core::Value(1));
  c.extra.insert("aa", core::Value("x"));
  EXPECT_EQ(
      c.to_json(),
      R"({"sub":"s","role":"r","tenant_id":"t","exp":2,"iat":1,"iss":"i","aud":["a"],"permissions":["p"],"aa":"x","zz":1})");
}

// The text "x" is no token at all, yet the errors speak of the secret or the missing key, which
// shows that the configuration is checked before the token is parsed.
TEST(JwtValidation, ConfigurationChecksComeFirst) {
  JwtConfig weak = hmac_config();
  weak.secret.pop_back();  // 31 bytes
  auto r = weak.validate_token(hs256(claims()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "JWT secret too weak: must be at least 32 bytes for HS256");
  // HS512 has the same 32-byte minimum as HS256; only the algorithm named in the text changes.
  weak.algorithm = Algorithm::HS512;
  EXPECT_EQ(failure(weak.validate_token("x")), "JWT secret too weak: must be at least 32 bytes for HS512");

  // The full secret is exactly 32 bytes, so this is the accepted side of the boundary.
  EXPECT_TRUE(hmac_config().validate_token(hs256(claims())));

  JwtConfig keyless;
  keyless.algorithm = Algorithm::RS256;
  EXPECT_EQ(failure(keyless.validate_token("x")), "no verifying key configured for the selected algorithm");
}

// With a maximum of 300, age 300 passes and age 301 is refused. A clock 50 seconds before iat must
// not turn the negative age into a huge one, so the token passes there too.
TEST(JwtValidation, MaximumAgeIsInclusiveAndFutureIssueIsAgeZero) {
  JwtConfig config = hmac_config();
  config.max_age_secs = 300;
  const std::string token = hs256(claims());
  ManualClock clock(at(kIat + 300));
  EXPECT_TRUE(config.validate_token(token, clock));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(failure(config.validate_token(token, clock)), "token too old: age 301s exceeds max 300s");
  ManualClock early(at(kIat - 50));
  EXPECT_TRUE(config.validate_token(token, early));
}

// The clock stands still at kIat, so the expiry rows can be placed exactly on either side of the
// leeway.
TEST(JwtValidation, RegisteredClaimRules) {
  ManualClock clock(at(kIat));
  JwtConfig config = hmac_config();
  config.issuer = "https://issuer";
  // One common entry is enough: a token for billing alone passes, one for shipping fails.
  config.audience = {{"orders", "billing"}};
  config.required_claims = {"nbf"};
  config.leeway_secs = 60;
  // The accepted set of members; each refused row drops or changes one thing against it.
  const std::string good_members = R"("iss":"https://issuer","aud":["billing"],"nbf":1)";
  struct Case {
    std::string payload;
    bool accepted;
  };
  // The expiry rows carry an iat of 1, which does no harm because no maximum age is set here.
  const Case cases[] = {
      {claims("u", good_members), true},
      {claims("u", R"("iss":"https://other","aud":["billing"],"nbf":1)"), false},
      {claims("u", R"("aud":["billing"],"nbf":1)"), false},
      {claims("u", R"("iss":"https://issuer","aud":["shipping"],"nbf":1)"), false},
      {claims("u", R"("iss":"https://issuer","aud":["billing"])"), false},  // required nbf missing
      // Expired 60 s ago passes on the leeway; 61 s ago does not.
      {R"({"sub":"u","exp":)" + std::to_string(kIat - 60) + R"(,"iat":1,)" + good_members + "}", true},
      {R"({"sub":"u","exp":)" + std::to_string(kIat - 61) + R"(,"iat":1,)" + good_members + "}", false},
      {R"({"sub":"u","iat":1,)" + good_members + "}", false},  // exp is always required
  };
  for (const auto& c : cases) {
    auto r = config.validate_token(hs256(c.payload), clock);
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.payload << ": " << failure(r);
  }
}

// Tokens an attacker can make, each refused, with texts that hold neither
// the token nor the key.
TEST(JwtValidation, ForgeriesAreRefused) {
  const auto& rsa = testing::rsa_key();
  JwtConfig rs256;
  rs256.algorithm = Algorithm::RS256;
  rs256.key_material = JwtKeyMaterial{std::nullopt, testing::must(Key::from_pem(rsa.public_pem))};
  JwtConfig audience = hmac_config();
  audience.audience = {{"orders"}};

  const Key rsa_private = testing::must(Key::from_pem(rsa.private_pem));
  const std::string good_rs = sign(claims(), rsa_private, Algorithm::RS256);
  // The untouched token has to pass first, or the refusals below would prove nothing about the
  // changes made to it.
  ASSERT_TRUE(rs256.validate_token(good_rs)) << failure(rs256.validate_token(good_rs));

  std::string flipped = good_rs;
  // Changes a character five from the end because the last base64url character can carry unused
  // bits that do not reach the decoded signature. Choosing between A and B guarantees a different
  // character.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  const std::string none =
      common::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + common::base64url_encode(claims()) + ".";
  // HS256 keyed with the RSA public key's PEM text: the classic confusion.
  const std::string confused = sign(claims(), Key::hmac(rsa.public_pem), Algorithm::HS256);

  struct Case {
    const JwtConfig* config;
    std::string token;
    const char* what;
  };
  const Case cases[] = {
      {&rs256, none, "alg none"},
      {&rs256, confused, "HS256 keyed with the RS256 public PEM"},
      {&rs256, flipped, "a flipped signature byte"},
      {&audience, hs256(claims("u", R"("aud":["billing"])")), "a wrong audience"},
      {&audience, hs256(claims()), "no audience where one is required"},
      {&rs256, good_rs.substr(0, good_rs.rfind('.')), "no signature part"},
  };
  for (const auto& c : cases) {
    auto r = c.config->validate_token(c.token);
    // Stops here on an acceptance, since the lines below read the error.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), RequestAuthError::Kind::JwtValidation) << c.what;
    const std::string text = r.error().to_string();
    // The row without a signature part has a single dot left, so this picks up the start of its
    // payload instead. For alg none the result is empty.
    const std::string signature = c.token.substr(c.token.rfind('.') + 1).substr(0, 12);
    // An empty string is found at position 0 of any text, so searching for it would fail the alg
    // none row.
    if (!signature.empty()) EXPECT_EQ(text.find(signature), std::string::npos) << c.what;
    EXPECT_EQ(text.find(c.token.substr(0, 16)), std::string::npos) << c.what;
    EXPECT_EQ(text.find("BEGIN PUBLIC KEY"), std::string::npos) << c.what;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << c.what;
  }
}

// Holds a configuration with four public keys: r1 marked for signatures, the EC key e1, enc1
// marked for encryption, and r2 with no use given. The three RSA entries are the same key under
// different kids, so a token signed by rsa_private matches each of them and enc1 can only be
// refused for its use.
class JwksValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& rsa = testing::rsa_key();
    const auto& ec = testing::p256_key();
    auto set = enterprise::sso::parse_key_set(testing::jwks(
        {rsa.jwk("r1", R"("use":"sig")"), ec.jwk("e1"), rsa.jwk("enc1", R"("use":"enc")"), rsa.jwk("r2")}));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
    // half-filled configuration.
    ASSERT_TRUE(set) << set.error().to_string();
    config.algorithm = Algorithm::RS256;
    config.jwks = std::move(set).value();
    rsa_private = testing::must(Key::from_pem(rsa.private_pem));
  }
  // Signs with the RSA key whatever the kid says, even for e1; without a kid the header carries
  // none.
  std::string token(std::optional<std::string> kid) {
    return sign(claims(), rsa_private, Algorithm::RS256, std::move(kid));
  }
  JwtConfig config;
  // Only gives the member a value until SetUp replaces it.
  Key rsa_private = Key::hmac("placeholder");
};

// r2 passes although it states no use, so a key is refused for its use only when it names another
// one.
TEST_F(JwksValidation, KeyChosenByKidWithItsChecks) {
  EXPECT_TRUE(config.validate_token(token("r1")));
  EXPECT_TRUE(config.validate_token(token("r2")));
  struct Case {
    std::string token;
    std::string text;
  };
  // The texts are compared whole. In the last row the newline in the kid has to come out as a
  // backslash and an n, so that a header cannot break the error into two lines.
  const Case cases[] = {
      {token("k9"), "JWKS error: no JWKS key matches kid 'k9' (key rotation? re-fetch the JWKS and retry)"},
      {token(std::nullopt), "JWKS error: token header has no 'kid'; cannot select a JWKS verification key"},
      {token("e1"), "JWKS error: JWKS key type is incompatible with token header algorithm RS256"},
      {token("enc1"), "JWKS error: JWKS key selected by kid is not marked for signature use ('use' != 'sig')"},
      {"no-dots", "JWKS error: token header parse failed"},
      {"%%%.e30.sig", "JWKS error: token header parse failed"},
      {token("k\n9"), "JWKS error: no JWKS key matches kid 'k\\n9' (key rotation? re-fetch the JWKS and retry)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(config.validate_token(c.token)), c.text);
}

TEST_F(JwksValidation, KeySetOutranksPemKeys) {
  // PEM material of another key is ignored while a key set is configured.
  config.key_material = JwtKeyMaterial{std::nullopt, testing::must(Key::from_pem(testing::p256_key().public_pem))};
  // The PEM key is a P-256 one and could not verify an RS256 signature, so acceptance shows that
  // the key set was used.
  EXPECT_TRUE(config.validate_token(token("r1")));
}

}  // namespace
}  // namespace quorvel::vorda
