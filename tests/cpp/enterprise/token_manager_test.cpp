/*
 * Exercises minting, validation, refresh and revocation of JWTs, opaque tokens and API keys under
 * HS256, RS256, ES256 and key-set configurations. A shared fixture supplies a manual clock that
 * starts at a fixed second, so expiries are compared as exact numbers and reached by advancing the
 * clock, without sleeping. Small builders supply claims, configurations and hand-signed JWTs; the
 * hand-signed ones never enter a manager's storage, so they test what the signature and payload
 * alone decide. Many tests compare error texts word for word, so rewording a message in the
 * manager breaks them.
 */
#include "enterprise/tokens/token_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "common/hash.hpp"
#include "core/value/json.hpp"
#include "token_test_support.hpp"

namespace quorvel::enterprise::tokens {
namespace {

using namespace std::chrono_literals;
using auth::jwt::Algorithm;
using Status = TokenValidation::Status;
namespace jwt = auth::jwt;
using sso::testing::secret;

// Base second for the expected timestamps: a token made with empty options expires at kNow + 3600
// = 1700003600. Several payload literals below spell the digits out, so a change here must be
// carried into them.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kSecret = secret("token-manager-secret-4b7d90a2c1e3f5a7");

// Leaves the issuer unset, so a payload shows "iss":null unless the configuration fills it in.
// Tests compare validated claims with a fresh alice(), and the HS256 test spells out the whole
// payload, so a field added here must be added there too.
TokenClaims alice() {
  TokenClaims c;
  c.subject = "alice";
  c.audience = "api";
  c.scopes = {"read", "write"};
  c.custom.insert("tier", core::Value("gold"));
  return c;
}

TokenConfig hs256() { return *TokenConfig::hs256(kSecret); }
// The public PEM is derived from the same private PEM, so the two halves match. Each call returns
// a separate configuration, which lets a test set an issuer or a policy without touching another
// test's.
TokenConfig rs256() {
  return *TokenConfig::rs256_signing(sso::testing::rsa_key().private_pem,
                                     testing::public_pem(sso::testing::rsa_key().private_pem));
}
TokenConfig es256() {
  return *TokenConfig::es256_signing(sso::testing::p256_key().private_pem,
                                     testing::public_pem(sso::testing::p256_key().private_pem));
}

// A JWT with any payload, HS256-signed under `key_secret` (its header is
// jwt's own; the manager does not look at it).
std::string hs256_token(std::string_view payload, std::string_view key_secret = kSecret) {
  return secret(*jwt::encode(jwt::Header{}, payload, jwt::Key::hmac(key_secret)));
}

// Returns the dot-separated part numbered i, counting from 0. For "a.b.c" and i = 1, start moves
// to 2 and the next dot is at 3, giving "b". For the last part find returns npos and substr clamps
// the huge length to the end of the string. The token must hold at least i dots: with fewer, npos
// + 1 wraps to 0 and the search starts over.
std::string segment(const std::string& token, int i) {
  std::size_t start = 0;
  for (int k = 0; k < i; ++k) start = token.find('.', start) + 1;
  return token.substr(start, token.find('.', start) - start);
}

// GoogleTest builds a new fixture for each test, so every test starts at kNow whatever the one
// before did to the clock. Managers follow clock_ after construction, so advancing it changes what
// an existing manager thinks of its tokens; a manager must not outlive the fixture.
class TokenManagerTest : public ::testing::Test {
 protected:
  TokenManagerTest() : clock_(common::async::SystemTime{} + std::chrono::seconds(kNow)) {}
  TokenManager manager(TokenConfig config) { return TokenManager(std::move(config), clock_); }
  common::async::ManualClock clock_;
};

TEST_F(TokenManagerTest, Hs256TokensAreBuiltByHandInTheFixedForm) {
  auto m = manager(hs256());
  auto issued = m.create_jwt(alice(), {});
  ASSERT_TRUE(issued) << issued.error().to_string();
  secret(issued->value);
  EXPECT_EQ(issued->token_type, TokenType::Jwt);
  EXPECT_EQ(issued->created_at.seconds, kNow);
  EXPECT_EQ(issued->expires_at->seconds, kNow + 3600);
  EXPECT_EQ(segment(issued->value, 0), common::base64url_encode(R"({"alg":"HS256","typ":"JWT"})"));
  const std::string payload = *jwt::base64url_decode(segment(issued->value, 1));
  // The opening {"jti":" takes 8 characters and the identifier 36. It is cut from the payload
  // because its value cannot be known beforehand, which also ties this test to jti being the first
  // member.
  const std::string jti = payload.substr(8, 36);
  // Compares the text and not parsed JSON, so member order, spacing and the explicit null issuer
  // are all part of what is fixed here.
  EXPECT_EQ(payload, R"({"jti":")" + jti +
                         R"(","sub":"alice","iss":null,"aud":"api","scopes":["read","write"],"custom":{"tier":"gold"},)"
                         R"("iat":1700000000,"exp":1700003600})");
  // A minted JWT is also recorded in storage under its own text, with the same fields the caller
  // received.
  EXPECT_EQ(m.storage()->get(issued->value), *issued);

  const TokenValidation v = m.validate(issued->value);
  ASSERT_EQ(v.status, Status::Valid) << v.reason;
  EXPECT_EQ(v.issued_at, kNow);
  EXPECT_EQ(v.expires_at, kNow + 3600);
  EXPECT_EQ(v.claims, alice());
  EXPECT_EQ(v.jti, jti);

  // The configuration's issuer stands in for an absent one.
  auto with_issuer = hs256();
  with_issuer.set_issuer("https://auth.example");
  auto issuer_token = manager(with_issuer).create_jwt(alice(), {});
  EXPECT_NE(jwt::base64url_decode(segment(issuer_token->value, 1))->find(R"("iss":"https://auth.example")"),
            std::string::npos);
}

TEST_F(TokenManagerTest, Hs256ValidationOutcomes) {
  auto m = manager(hs256());
  // Expires in the very second the clock shows. HS256 validation refuses a token only once exp is
  // less than now: 1700000000 still passes and 1699999999 in the table below does not.
  const std::string good = hs256_token(R"({"sub":"a","iat":1,"exp":1700000000})");
  // Keeps the header and signature of the good token around another subject, so only the signature
  // check can tell them apart.
  const std::string tampered = segment(good, 0) + "." +
                               common::base64url_encode(R"({"sub":"b","iat":1,"exp":1700000000})") + "." +
                               segment(good, 2);
  struct Case {
    std::string name;
    std::string token;
    Status status;
    std::string reason;  // Invalid: its start
  };
  // None of these tokens was issued by the manager, and some are still Valid, so HS256 validation
  // needs no storage entry. The padded and short signatures fail at different steps: "=" breaks
  // the encoding, while "AAAA" decodes properly to three bytes and then fails to match.
  const std::vector<Case> cases = {
      {"empty", "", Status::Invalid, "empty token"},
      {"two parts", "a.b", Status::Invalid, "malformed JWT: expected 3 parts"},
      {"four parts", good + ".x", Status::Invalid, "malformed JWT: expected 3 parts"},
      {"tampered payload", tampered, Status::Invalid, "invalid signature"},
      {"padded signature", good + "=", Status::Invalid, "invalid signature encoding"},
      {"short signature", segment(good, 0) + "." + segment(good, 1) + ".AAAA", Status::Invalid, "invalid signature"},
      {"other key", hs256_token(R"({"sub":"a","iat":1})", "another-secret"), Status::Invalid, "invalid signature"},
      {"aud array", hs256_token(R"({"sub":"a","iat":1,"aud":["x"]})"), Status::Invalid, "invalid payload JSON: "},
      {"no sub", hs256_token(R"({"iat":1})"), Status::Invalid, "invalid payload JSON: "},
      {"twice", hs256_token(R"({"sub":"a","sub":"b","iat":1})"), Status::Invalid, "invalid payload JSON: "},
      {"exp now - 1", hs256_token(R"({"sub":"a","iat":1,"exp":1699999999})"), Status::Expired, ""},
      {"exp now", good, Status::Valid, ""},
      {"no exp", hs256_token(R"({"sub":"a","iat":1,"extra":[1]})"), Status::Valid, ""},
      // Neither issuer nor audience is checked on this path.
      {"any issuer", hs256_token(R"({"sub":"a","iat":1,"iss":"elsewhere","aud":"other"})"), Status::Valid, ""},
  };
  for (const auto& c : cases) {
    const TokenValidation v = m.validate(c.token);
    EXPECT_EQ(v.status, c.status) << c.name << ": " << v.reason;
    if (c.status == Status::Invalid) {
      EXPECT_TRUE(v.reason.starts_with(c.reason)) << c.name << ": " << v.reason;
      // A trailing space in the expected reason marks a prefix, since the parser's own detail
      // follows it; other reasons must match in full. back() needs a non-empty string, which holds
      // because this runs for the Invalid cases alone, and each of those has a reason.
      if (c.reason.back() != ' ') EXPECT_EQ(v.reason, c.reason) << c.name;
    }
  }
  const TokenValidation no_exp = m.validate(hs256_token(R"({"sub":"a","iat":1})"));
  EXPECT_FALSE(no_exp.expires_at);
  EXPECT_EQ(no_exp.jti, "");  // missing jti reads as the empty string
  EXPECT_EQ(no_exp.status_name(), "valid");
}

TEST_F(TokenManagerTest, AsymmetricTokensAllowAMinuteOfLeeway) {
  for (auto config : {rs256(), es256()}) {
    config.set_issuer("https://auth.example");
    auto m = manager(config);
    // With exp at kNow + 10, the two advances below reach kNow + 40 and kNow + 71, on either side
    // of exp + 60 = kNow + 70.
    auto issued = m.create_jwt(alice(), {.ttl_secs = 10});
    ASSERT_TRUE(issued) << issued.error().to_string();
    secret(issued->value);
    const auto header = jwt::decode_header(issued->value);
    EXPECT_EQ(header->alg, config.algorithm());
    EXPECT_FALSE(header->kid);
    auto v = m.validate(issued->value);
    ASSERT_EQ(v.status, Status::Valid) << v.reason;
    EXPECT_EQ(v.claims.issuer, "https://auth.example");
    EXPECT_TRUE(v.jti && v.jti->size() == 36);
    clock_.advance(40s);  // 30 s past exp
    EXPECT_EQ(m.validate(issued->value).status, Status::Valid);
    clock_.advance(31s);  // 61 s past
    EXPECT_EQ(m.validate(issued->value).status, Status::Expired);
    // Needed twice over: the next configuration must mint at kNow again, and the issuer check
    // below must see an unexpired token, or its refusal could come from the expiry.
    clock_.set_system(common::async::SystemTime{} + std::chrono::seconds(kNow));

    // Another issuer is refused; an absent one passes.
    auto other = config;
    other.set_issuer("https://other.example");
    // An issuer mismatch gives the same general reason as a wrong signature, so the text does not
    // show which check failed.
    EXPECT_EQ(manager(other).validate(issued->value).reason, "asymmetric JWT verification failed");
  }
  // A verify-only configuration cannot mint.
  auto verify_only = manager(*TokenConfig::rs256_verify_only(testing::public_pem(sso::testing::rsa_key().private_pem)));
  auto refused = verify_only.create_jwt(alice(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Token error: cannot sign: asymmetric config is verify-only (no signing key)");
  // The refusal leaves no record behind.
  EXPECT_TRUE(verify_only.storage()->list_active().empty());
  // ... but checks what the signing configuration minted.
  auto minted = manager(rs256()).create_jwt(alice(), {});
  // This manager never stored the token, so its acceptance rests on the public key and the claims.
  EXPECT_EQ(verify_only.validate(secret(minted->value)).status, Status::Valid);
}

TEST_F(TokenManagerTest, KeySetVerificationChoosesByKid) {
  const auto& rsa = sso::testing::rsa_key();
  // "r1" and "enc" are the same RSA key under two kids. A signature made for "enc" would therefore
  // verify, and the "use" marking is what stops it.
  auto set = manager(*TokenConfig::from_jwks(sso::testing::jwks({rsa.jwk("r1"), sso::testing::p256_key().jwk("e1"),
                                                                  rsa.jwk("enc", R"("use":"enc")")}),
                                             Algorithm::RS256));
  // Holds an RSA key but is configured for ES256. The token sent to it carries RS256 in its
  // header, yet the expected message names ES256, so the algorithm comes from the configuration
  // and not from the token.
  auto es_set = manager(*TokenConfig::from_jwks(sso::testing::jwks({rsa.jwk("r1")}), Algorithm::ES256));
  // The kid and the signing key are chosen separately, so a token can name one key and be signed
  // by another: sign("e1") is signed with RSA while its kid points to the EC key. The expiry lies
  // 60 seconds ahead, which rules it out as the cause of a refusal.
  const auto sign = [&](std::optional<std::string> kid, Algorithm alg = Algorithm::RS256,
                        const std::string& pem = sso::testing::rsa_key().private_pem) {
    const std::string payload = R"({"sub":"a","iat":1,"exp":)" + std::to_string(kNow + 60) + "}";
    return secret(*jwt::encode(jwt::Header{alg, "JWT", std::move(kid)}, payload, *jwt::Key::from_pem(pem)));
  };
  EXPECT_EQ(set.validate(sign("r1")).status, Status::Valid);
  struct Case {
    const char* name;
    const TokenManager* manager;
    std::string token;
    std::string reason;
  };
  // The last case gets past key selection, because "r1" exists and fits RS256, and fails on the
  // signature, hence its general text. The others stop earlier, with a reason specific to the
  // step.
  const std::vector<Case> cases = {
      {"no kid", &set, sign(std::nullopt), "token header has no 'kid'; cannot select a JWKS verification key"},
      {"unknown kid", &set, sign("gone"),
       "no JWKS key matches kid \"gone\" (key rotation? re-fetch the JWKS and retry)"},
      {"EC key for RS256", &set, sign("e1"),
       "JWKS error: JWKS key type is incompatible with token header algorithm RS256"},
      {"encryption key", &set, sign("enc"),
       "JWKS error: JWKS key selected by kid is not marked for signature use ('use' != 'sig')"},
      {"RSA key for ES256", &es_set, sign("r1"),
       "JWKS error: JWKS key type is incompatible with token header algorithm ES256"},
      {"unreadable header", &set, "bm90IGpzb24.e30.c2ln", "token header parse failed"},
      {"other key", &set, sign("r1", Algorithm::RS256, sso::testing::other_rsa_key().private_pem),
       "asymmetric JWT verification failed"},
  };
  for (const auto& c : cases) {
    const TokenValidation v = c.manager->validate(c.token);
    EXPECT_EQ(v.status, Status::Invalid) << c.name;
    EXPECT_EQ(v.reason, c.reason) << c.name;
  }
}

// Forged tokens against every algorithm: none is accepted.
TEST_F(TokenManagerTest, ForgedTokensAreRefused) {
  const std::string rsa_public = testing::public_pem(sso::testing::rsa_key().private_pem);
  auto hs = manager(hs256());
  auto rs = manager(rs256());
  auto es = manager(es256());
  auto set = manager(*TokenConfig::from_jwks(sso::testing::jwks({sso::testing::rsa_key().jwk("r1")}), Algorithm::RS256));
  // Well-formed claims that expire 600 seconds ahead, so a refusal must come from the algorithm,
  // the key or the signature.
  const std::string payload = R"({"sub":"mallory","iat":1,"exp":)" + std::to_string(kNow + 600) + "}";
  const std::string body = common::base64url_encode(payload);
  const std::string none = common::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + body + ".";
  // Uses the RSA public PEM text as the HMAC secret. A verifier that let the token's header choose
  // the algorithm would check this with the very text it holds for RS256, and accept it.
  const std::string hs_with_public = hs256_token(payload, rsa_public);
  // Static, so the key is generated once per process. It differs from the shared P-256 key that
  // the ES256 manager trusts.
  static const sso::testing::TestKey other_p256 = sso::testing::detail::make_key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), false, "P-256", 32);
  const auto good_of = [&](const TokenManager& m) { return secret(m.create_jwt(TokenClaims{.subject = "a"})->value); };
  const std::vector<const TokenManager*> managers = {&hs, &rs, &es, &set};
  for (const TokenManager* m : managers) {
    // The key-set manager is built from a JWKS and not from a signing configuration, so no token
    // is minted with it. The empty string makes the block below skip the variants that alter a
    // good token.
    const std::string good = m == &set ? std::string() : good_of(*m);
    std::vector<std::pair<std::string, std::string>> forged = {
        {"alg none", none},
        {"alg none with a signature", none + "c2ln"},
        {"HS256 under the RSA public key", hs_with_public},
        {"kid pointing nowhere",
         secret(*jwt::encode(jwt::Header{Algorithm::RS256, "JWT", std::string("nowhere")}, payload,
                             *jwt::Key::from_pem(sso::testing::other_rsa_key().private_pem)))},
        {"another key's signature",
         secret(*jwt::encode(jwt::Header{Algorithm::RS256, "JWT", std::string("r1")}, payload,
                             *jwt::Key::from_pem(sso::testing::other_rsa_key().private_pem)))},
        {"another P-256 key", secret(*jwt::encode(jwt::Header{Algorithm::ES256, "JWT", std::nullopt}, payload,
                                                  *jwt::Key::from_pem(other_p256.private_pem)))},
    };
    if (!good.empty()) {
      forged.push_back({"padded signature", good + "="});
      forged.push_back({"extra segment", good + ".e30"});
      forged.push_back({"payload swapped", segment(good, 0) + "." + body + "." + segment(good, 2)});
    }
    for (const auto& [name, token] : forged) {
      const TokenValidation v = m->validate(token);
      // Compares the status alone, because one token fails for different reasons: the ES256
      // forgery lacks a kid for the key set but has a wrong signature for the ES256 manager.
      EXPECT_NE(v.status, Status::Valid) << name << " against " << jwt::algorithm_name(m->config().algorithm());
    }
  }
}

TEST_F(TokenManagerTest, OpaqueTokensAndApiKeys) {
  auto m = manager(hs256());
  auto opaque = m.create_opaque(alice(), {.ttl_secs = 60});
  ASSERT_TRUE(opaque);
  secret(opaque->value);
  EXPECT_EQ(opaque->value.size(), 64u);
  EXPECT_EQ(opaque->value.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto key = m.create_api_key(alice(), {});
  ASSERT_TRUE(key);
  secret(key->value);
  // The prefix "quorvel_" is 8 characters, leaving 64, the length of an opaque token.
  EXPECT_EQ(key->value.size(), 72u);
  EXPECT_TRUE(key->value.starts_with("quorvel_"));
  EXPECT_EQ(key->token_type, TokenType::ApiKey);
  EXPECT_NE(m.create_opaque(alice(), {})->value, opaque->value);

  auto v = m.validate(key->value);
  ASSERT_EQ(v.status, Status::Valid) << v.reason;
  EXPECT_EQ(v.claims, alice());
  EXPECT_EQ(v.issued_at, kNow);
  // Absent for a stored token, unlike a JWT without the member, whose jti reads as an empty
  // string.
  EXPECT_FALSE(v.jti);
  // Has the length and alphabet of a real opaque token, so the refusal comes from the storage
  // lookup and not from the format.
  EXPECT_EQ(m.validate(std::string(64, 'a')).reason, "token not found");
  // Reaches kNow + 60, the token's expiry exactly. Stored tokens follow the same rule as HS256
  // ones: valid in that second, expired in the next.
  clock_.advance(60s);
  EXPECT_EQ(m.validate(opaque->value).status, Status::Valid);  // expiry equal to now
  clock_.advance(1s);
  EXPECT_EQ(m.validate(opaque->value).status, Status::Expired);
  ASSERT_TRUE(m.revoke(key->value));
  EXPECT_EQ(m.validate(key->value).status, Status::Revoked);
  // Revoking does not require the value to be known: the call succeeds and the revocation is
  // remembered.
  EXPECT_TRUE(m.revoke("never-issued"));
  EXPECT_TRUE(m.is_revoked("never-issued"));

  auto dotted = hs256();
  // A value containing a dot is validated as a JWT, so a key with this prefix could never be
  // looked up. Creation refuses it before anything is stored.
  dotted.set_api_key_prefix("qv.");
  auto dm = manager(dotted);
  auto refused = dm.create_api_key(alice(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Token error: invalid api_key_prefix: must not contain '.' (would mis-route to the JWT branch)");
  EXPECT_TRUE(dm.storage()->list_active().empty());
}

TEST_F(TokenManagerTest, ExpiryOfNewTokens) {
  auto m = manager(hs256());
  // An explicit exp wins over the lifetime: the result is kNow + 99, not kNow + 5.
  EXPECT_EQ(m.create_opaque(alice(), {.ttl_secs = 5, .exp = kNow + 99})->expires_at->seconds, kNow + 99);
  auto zero = m.create_opaque(alice(), {.ttl_secs = 0});
  EXPECT_EQ(zero->expires_at->seconds, kNow);
  // A negative lifetime is accepted and gives kNow - 10, a token that is expired from the start.
  auto negative = m.create_opaque(alice(), {.ttl_secs = -10});
  EXPECT_EQ(m.validate(secret(negative->value)).status, Status::Expired);
  // Extreme values must come back as errors and not wrap around. The last lifetime would still fit
  // in 64 bits after adding kNow, yet it is refused, so the accepted range is narrower than the
  // integer type.
  const std::vector<std::pair<TokenOptions, std::string>> refused = {
      {{.exp = std::numeric_limits<std::int64_t>::max()}, "Token error: invalid exp timestamp: 9223372036854775807"},
      {{.exp = std::numeric_limits<std::int64_t>::min()}, "Token error: invalid exp timestamp: -9223372036854775808"},
      {{.ttl_secs = std::numeric_limits<std::int64_t>::max()}, "Token error: token expiry overflow: ttl too large"},
      {{.ttl_secs = std::numeric_limits<std::int64_t>::min()}, "Token error: token expiry overflow: ttl too large"},
      {{.ttl_secs = 9223372036854775}, "Token error: token expiry overflow: ttl too large"},
  };
  const std::size_t before = m.storage()->list_active().size();
  for (const auto& [options, text] : refused) {
    // The three creators share one signature, so a member pointer runs each refused option through
    // all of them. The count of active tokens taken before the loop shows that no failure left a
    // record.
    for (auto create : {&TokenManager::create_jwt, &TokenManager::create_opaque, &TokenManager::create_api_key}) {
      auto r = (m.*create)(alice(), options);
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().to_string(), text);
    }
  }
  EXPECT_EQ(m.storage()->list_active().size(), before);
}

TEST_F(TokenManagerTest, RefreshUnderBothPolicies) {
  auto config = hs256();
  ASSERT_TRUE(config.set_refresh_ttl(500));
  auto in_place = manager(config);
  auto opaque = in_place.create_opaque(alice(), {});
  secret(opaque->value);
  clock_.advance(10s);
  auto refreshed = in_place.refresh(opaque->value);
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->value, opaque->value);
  EXPECT_EQ(refreshed->created_at, opaque->created_at);
  // The new expiry counts from the moment of refresh and not from the old expiry. Here it moves
  // earlier, from kNow + 3600 to kNow + 510.
  EXPECT_EQ(refreshed->expires_at->seconds, kNow + 10 + 500);
  EXPECT_EQ(in_place.storage()->get(opaque->value)->expires_at, refreshed->expires_at);
  auto jwt_token = in_place.create_jwt(alice(), {});
  auto no_jwt = in_place.refresh(secret(jwt_token->value));
  ASSERT_FALSE(no_jwt);
  EXPECT_TRUE(no_jwt.error().to_string().starts_with(
      "Token error: cannot extend a JWT's TTL in place under RotationPolicy::None: a JWT's expiry lives inside the "
      "signed payload"));
  EXPECT_EQ(in_place.refresh("unknown").error().to_string(), "Token error: token not found for refresh");
  ASSERT_TRUE(in_place.revoke(opaque->value));
  EXPECT_EQ(in_place.refresh(opaque->value).error().to_string(), "Token error: cannot refresh a revoked token");

  // The first manager received its own copy of the configuration, so this change affects the
  // rotating one alone.
  config.set_rotation_policy(RotationPolicy::OnRefresh);
  auto rotating = manager(config);
  for (auto create : {&TokenManager::create_jwt, &TokenManager::create_opaque, &TokenManager::create_api_key}) {
    // The 5-second lifetime differs from both the default of 3600 and the refresh lifetime of 500,
    // so the expiry checked below shows which one a rotated token gets.
    auto old = (rotating.*create)(alice(), {.ttl_secs = 5});
    secret(old->value);
    auto next = rotating.refresh(old->value);
    ASSERT_TRUE(next) << next.error().to_string();
    secret(next->value);
    EXPECT_NE(next->value, old->value);
    EXPECT_EQ(next->token_type, old->token_type);
    EXPECT_EQ(next->claims, alice());
    EXPECT_EQ(next->expires_at->seconds, kNow + 10 + 3600);  // default_ttl
    EXPECT_EQ(rotating.validate(old->value).status, Status::Revoked);
    EXPECT_EQ(rotating.validate(next->value).status, Status::Valid);
  }
}

// A storage whose writes fail, to show how its errors are wrapped.
class RefusingStorage final : public TokenStorage {
 public:
  Result<void, EnterpriseError> store(const IssuedToken&) override { return Err(EnterpriseError::token_store("full")); }
  // Returns the planted token for any value asked, or nothing while held is empty.
  std::optional<IssuedToken> get(std::string_view) const override { return held; }
  Result<void, EnterpriseError> revoke(std::string_view) override { return Err(EnterpriseError::token_store("ro")); }
  // Must be false, or refresh would stop at its check for revoked tokens and never reach the
  // failing writes.
  bool is_revoked(std::string_view) const override { return false; }
  std::vector<IssuedToken> list_active() const override { return {}; }
  std::size_t cleanup_expired() override { return 0; }
  Result<void, EnterpriseError> update_expiry(std::string_view, common::time::UtcDateTime) override {
    return Err(EnterpriseError::token_store("token not found for expiry update"));
  }
  std::optional<IssuedToken> held;
};

TEST_F(TokenManagerTest, StorageFailuresKeepBothPrefixes) {
  auto storage = std::make_shared<RefusingStorage>();
  auto config = hs256();
  TokenManager m(config, storage, clock_);
  EXPECT_EQ(m.create_jwt(alice()).error().to_string(), "Token error: failed to store JWT token: Token store error: full");
  EXPECT_EQ(m.create_opaque(alice()).error().to_string(),
            "Token error: failed to store opaque token: Token store error: full");
  EXPECT_EQ(m.create_api_key(alice()).error().to_string(), "Token error: failed to store API key: Token store error: full");
  // Opaque on purpose: an in-place refresh turns a JWT away before it tries to update the expiry.
  storage->held = IssuedToken{"v", alice(), {kNow, 0}, common::time::UtcDateTime{kNow, 0}, TokenType::Opaque};
  EXPECT_EQ(m.refresh("v").error().to_string(),
            "Token error: failed to update expiry: Token store error: token not found for expiry update");
  // A direct revoke passes the storage error through unchanged, without the "Token error:" prefix
  // the other operations add.
  EXPECT_EQ(m.revoke("v").error().to_string(), "Token store error: ro");
  config.set_rotation_policy(RotationPolicy::OnRefresh);
  TokenManager rotating(config, storage, clock_);
  // Both store and revoke fail in this storage, so seeing "ro" and not "full" shows that rotation
  // revokes the old token before it stores the replacement.
  EXPECT_EQ(rotating.refresh("v").error().to_string(), "Token error: failed to revoke token: Token store error: ro");
}

TEST_F(TokenManagerTest, PyJwtReadsWhatTheManagerMints) {
  // Expiry checking is off because the tokens are dated by the manual clock and have long expired
  // by the real one. The audience has to be passed, since PyJWT rejects a token that carries aud
  // when none is expected.
  const std::string script = R"(
import os, jwt
read = lambda name: open(os.environ[name]).read()
for alg, key in (("HS256", read("SECRET")), ("RS256", read("RSA")), ("ES256", read("EC"))):
    claims = jwt.decode(read(alg), key, algorithms=[alg], audience="api", options={"verify_exp": False})
    assert claims["sub"] == "alice" and claims["scopes"] == ["read", "write"] and claims["custom"] == {"tier": "gold"}, claims
print("ok")
)";
  auto hs = manager(hs256()).create_jwt(alice(), {});
  auto rs = manager(rs256()).create_jwt(alice(), {});
  auto es = manager(es256()).create_jwt(alice(), {});
  // The token entries are named after their algorithms, so the script's read(alg) finds the token
  // that belongs to each key.
  auto out = testing::run_python(script, {{"SECRET", kSecret},
                                          {"RSA", testing::public_pem(sso::testing::rsa_key().private_pem)},
                                          {"EC", testing::public_pem(sso::testing::p256_key().private_pem)},
                                          {"HS256", secret(hs->value)},
                                          {"RS256", secret(rs->value)},
                                          {"ES256", secret(es->value)}});
  ASSERT_TRUE(out);
  // The script prints this after the loop, so one failed decode or assertion is enough to lose it.
  EXPECT_EQ(*out, "ok\n");
}

// Threads issuing, validating and revoking on one manager end where a
// sequential replay of the same operations ends.
TEST_F(TokenManagerTest, ConcurrentUseAgreesWithASequentialReplay) {
  auto m = manager(hs256());
  constexpr int kThreads = 16;
  constexpr int kPerThread = 40;
  // Sized before the threads start, so each thread appends to its own inner vector and the outer
  // one never moves. That is why no lock is needed; the main thread reads it after the joins.
  std::vector<std::vector<std::pair<std::string, bool>>> made(kThreads);  // value, revoked
  // Threads count failures here and the main thread asserts on the total once they have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        TokenClaims c;
        c.subject = "u" + std::to_string(t) + "-" + std::to_string(i);
        // The kind repeats every three steps and revocation every two, so over six steps each kind
        // is both revoked and kept: i = 0 revokes a JWT and i = 3 keeps one.
        auto issued = i % 3 == 0 ? m.create_jwt(c) : i % 3 == 1 ? m.create_opaque(c) : m.create_api_key(c);
        if (!issued) {
          ++wrong;
          continue;
        }
        if (m.validate(issued->value).status != Status::Valid) ++wrong;
        const bool revoke = i % 2 == 0;
        if (revoke && (!m.revoke(issued->value) || m.validate(issued->value).status != Status::Revoked)) ++wrong;
        made[t].emplace_back(issued->value, revoke);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The expected end state comes from the threads' own records. Matching each value and then the
  // set's size shows that no token was lost and no stray one is active.
  std::set<std::string> active;
  for (const auto& token : m.storage()->list_active()) active.insert(token.value);
  std::size_t expected_active = 0;
  for (const auto& list : made) {
    for (const auto& [value, revoked] : list) {
      secret(value);
      EXPECT_EQ(m.validate(value).status, revoked ? Status::Revoked : Status::Valid);
      EXPECT_EQ(active.contains(value), !revoked);
      expected_active += revoked ? 0 : 1;
    }
  }
  EXPECT_EQ(active.size(), expected_active);
  // Even values of i are revoked, 20 of the 40 in each thread, so 16 * 40 / 2 = 320 remain. An odd
  // kPerThread would break this formula.
  EXPECT_EQ(expected_active, static_cast<std::size_t>(kThreads * kPerThread / 2));
}

}  // namespace
}  // namespace quorvel::enterprise::tokens
