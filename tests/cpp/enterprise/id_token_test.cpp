/*
 * Signs ID tokens with test keys, feeds them to the verification functions, and compares the
 * claims or the error texts that come back. Verification has two steps: verify_id_token and its
 * key-set and secret variants check algorithm, signature and expiry and return the claims record,
 * and check_id_token_claims then judges that record for nonce, issuer, audience, expiry and issue
 * time. The fixture supplies a clock standing at kNow, a configured provider and a matching key
 * set. Tokens come from sign() when the signature must be genuine and from raw_token() when the
 * header alone should decide the outcome.
 */
#include "enterprise/sso/id_token.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {

using namespace std::chrono_literals;
using auth::jwt::Algorithm;
namespace jwt = auth::jwt;

// Unix seconds that the fixture's clock shows. Some tests spell out times derived from it, such as
// 1700000061 (61 seconds later) and 1699999939 (61 seconds earlier), so those literals must change
// together with this value.
constexpr std::int64_t kNow = 1'700'000'000;

// Offsets are seconds relative to kNow, and the defaults give a token issued now that expires in
// an hour. The extra text is inserted as raw JSON members without a leading comma, for example
// "nbf":1700000061.
std::string claims_json(std::int64_t exp_offset = 3600, std::int64_t iat_offset = 0, std::string_view extra = "") {
  std::string out = R"({"iss":"https://idp.example","sub":"user-1","aud":"app-client","exp":)" +
                    std::to_string(kNow + exp_offset) + R"(,"iat":)" + std::to_string(kNow + iat_offset);
  // The object is still open here. The comma goes in only with extra members, because a trailing
  // comma would make the JSON invalid.
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

// Produces a properly signed token. Without a kid the header names no key, which suits HMAC tokens
// checked against the client secret; a kid such as "p256" selects the entry of that name in
// key_set().
std::string sign(Algorithm alg, const jwt::Key& key, const std::string& claims, std::optional<std::string> kid = {}) {
  const jwt::Header header{alg, "JWT", std::move(kid)};
  auto token = jwt::encode(header, claims, key);
  if (!token) ADD_FAILURE() << token.error().to_string();
  return testing::secret(*token);
}

jwt::Key pem_key(const testing::TestKey& k) { return *jwt::Key::from_pem(k.private_pem); }

// A token with any header text and no valid signature.
std::string raw_token(std::string_view header_json, std::string_view claims, std::string_view signature = "c2ln") {
  // The signature part is appended as given, not encoded. An empty one therefore yields
  // "header.claims.", which still has both dots, as the "none" case needs.
  return common::base64url_encode(header_json) + "." + common::base64url_encode(claims) + "." + std::string(signature);
}

class IdTokenTest : public ::testing::Test {
 protected:
  // Counting kNow seconds from the epoch makes the clock agree with the exp and iat values that
  // claims_json() writes.
  IdTokenTest() : clock_(common::async::SystemTime{} + std::chrono::seconds(kNow)) {}

  // Passing false for with_keys leaves the provider without a key set, so asymmetric tokens end in
  // a configuration error. The advertised list replaces the one in the discovery document, and
  // leaving it empty puts no restriction on the algorithms that are otherwise supported.
  SsoProvider provider(bool with_keys = true, std::vector<std::string> advertised = {}) {
    auto p = SsoProvider::create(testing::oidc_config(), clock_);
    EXPECT_TRUE(p);
    auto d = testing::discovery();
    d.id_token_signing_alg_values_supported = std::move(advertised);
    p->set_oidc_discovery(d);
    if (with_keys) p->set_oidc_jwks(key_set());
    return std::move(p).value();
  }

  // The last entry is symmetric on purpose: a test signs an HMAC token under its kid "sym" to show
  // that the key-set path refuses it even though an entry of that name exists.
  static KeySet key_set() {
    auto set = parse_key_set(testing::jwks({testing::rsa_key().jwk("rsa"), testing::p256_key().jwk("p256"),
                                            testing::p384_key().jwk("p384"), R"({"kty":"oct","kid":"sym","k":"c2VjcmV0"})"}));
    EXPECT_TRUE(set);
    return *set;
  }

  common::async::ManualClock clock_;
};

// Runs one genuine token per algorithm through both verification steps, with the same provider
// throughout.
TEST_F(IdTokenTest, EveryAllowListedAlgorithmVerifiesWithItsKeyMaterial) {
  auto p = provider();
  const jwt::Key secret = jwt::Key::hmac(testing::kClientSecret);
  struct Case {
    Algorithm alg;
    jwt::Key key;
    const char* kid;
  };
  // HMAC rows carry no kid because their key is the client secret, not a key-set entry. One RSA
  // key serves all six RS and PS rows, while ES256 and ES384 each need a key on their own curve.
  const Case cases[] = {
      {Algorithm::HS256, secret, nullptr},           {Algorithm::HS384, secret, nullptr},
      {Algorithm::HS512, secret, nullptr},           {Algorithm::RS256, pem_key(testing::rsa_key()), "rsa"},
      {Algorithm::RS384, pem_key(testing::rsa_key()), "rsa"}, {Algorithm::RS512, pem_key(testing::rsa_key()), "rsa"},
      {Algorithm::PS256, pem_key(testing::rsa_key()), "rsa"}, {Algorithm::PS384, pem_key(testing::rsa_key()), "rsa"},
      {Algorithm::PS512, pem_key(testing::rsa_key()), "rsa"}, {Algorithm::ES256, pem_key(testing::p256_key()), "p256"},
      {Algorithm::ES384, pem_key(testing::p384_key()), "p384"},
  };
  for (const Case& c : cases) {
    const auto kid = c.kid ? std::optional<std::string>(c.kid) : std::nullopt;
    // The extra members mix claims that have their own field with "groups", which has none. The
    // explicit null nonce must read the same as an absent one.
    auto claims = verify_id_token(p, sign(c.alg, c.key, claims_json(3600, 0, R"("groups":["a","b"],"email":"u@x"
                                                                                ,"email_verified":true,"nonce":null)"),
                                          kid));
    ASSERT_TRUE(claims) << jwt::algorithm_name(c.alg) << ": " << claims.error().to_string();
    EXPECT_EQ(claims->sub, "user-1");
    // An aud given as a plain string reads as a one-element list with the flag false.
    EXPECT_EQ(claims->aud, (OidcAudience{{"app-client"}, false}));
    EXPECT_EQ(claims->email, "u@x");
    EXPECT_EQ(claims->email_verified, true);
    EXPECT_EQ(claims->nonce, std::nullopt);
    // Size 1 shows that claims with a field of their own, and the null nonce, are not repeated
    // among the leftovers; "groups" alone stays there.
    ASSERT_EQ(claims->other.size(), 1u);
    EXPECT_EQ(core::json::write(*claims->other.get("groups")), R"(["a","b"])");
    EXPECT_TRUE(check_id_token_claims(p.config(), *claims, std::nullopt, clock_));
  }
}

// The three signed tokens are genuine and would verify under a permissive provider, so a refusal
// here comes from the algorithm rules or the missing key set. The raw tokens have no valid
// signature, yet their errors speak of the algorithm, the header or the key set, which shows that
// these are judged before the signature.
TEST_F(IdTokenTest, AlgorithmRulesRefuseBeforeAnyKeyIsTouched) {
  const std::string hs = sign(Algorithm::HS256, jwt::Key::hmac(testing::kClientSecret), claims_json());
  const std::string es = sign(Algorithm::ES256, pem_key(testing::p256_key()), claims_json(), "p256");
  const std::string rs = sign(Algorithm::RS256, pem_key(testing::rsa_key()), claims_json(), "rsa");
  struct Case {
    const char* name;
    SsoProvider provider;
    std::string token;
    SsoError::Kind kind;
    std::string message;  // prefix
  };
  // Shared by two rows: EdDSA gets the same refusal whether or not the identity provider
  // advertises it, so the advertised list can narrow the supported algorithms but not widen them.
  const std::string kEdDsa =
      "ID token algorithm EdDSA is not supported for verification (allow-listed: HS256/384/512, RS256/384/512, "
      "PS256/384/512, ES256/384; 'none' is rejected)";
  // Refused algorithms and unreadable headers give the Token kind, while an absent key set gives
  // Configuration. Matching against the advertised list is exact, so "rs256" does not admit an
  // RS256 token.
  Case cases[] = {
      {"HS256 not advertised", provider(true, {"RS256"}), hs, SsoError::Kind::Token,
       "ID token algorithm HS256 is not advertised by the IdP (id_token_signing_alg_values_supported = [\"RS256\"]); "
       "rejecting to prevent an algorithm-confusion downgrade"},
      {"ES256 not advertised", provider(true, {"RS256", "PS256"}), es, SsoError::Kind::Token,
       "ID token algorithm ES256 is not advertised by the IdP (id_token_signing_alg_values_supported = [\"RS256\", "
       "\"PS256\"]); rejecting to prevent an algorithm-confusion downgrade"},
      {"case-sensitive list", provider(true, {"rs256"}), rs, SsoError::Kind::Token, "ID token algorithm RS256 is not"},
      {"EdDSA with nothing advertised", provider(), raw_token(R"({"alg":"EdDSA","kid":"rsa"})", claims_json()),
       SsoError::Kind::Token, kEdDsa},
      {"EdDSA advertised", provider(true, {"EdDSA"}), raw_token(R"({"alg":"EdDSA"})", claims_json()),
       SsoError::Kind::Token, kEdDsa},
      {"none", provider(), raw_token(R"({"alg":"none"})", claims_json(), ""), SsoError::Kind::Token,
       "ID token header parse failed: "},
      {"empty token", provider(), "", SsoError::Kind::Token, "ID token header parse failed: "},
      {"one dot", provider(), "abc.def", SsoError::Kind::Token, "ID token header parse failed: "},
      {"RS256 without key set", provider(false), rs, SsoError::Kind::Configuration,
       "RS256 ID token requires the IdP JWKS; call set_oidc_jwks(jwks_json) with the IdP JWKS document"},
      {"PS384 without key set", provider(false), raw_token(R"({"alg":"PS384"})", claims_json()),
       SsoError::Kind::Configuration, "PS384 ID token requires the IdP JWKS"},
  };
  for (Case& c : cases) {
    auto got = verify_id_token(c.provider, c.token);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name;
    // Compared as a prefix, because several rows give only the stable start of the text and leave
    // out the parser's detail.
    EXPECT_TRUE(got.error().message().starts_with(c.message)) << c.name << ": " << got.error().message();
  }
  // An empty advertised list accepts every algorithm but EdDSA.
  EXPECT_TRUE(verify_id_token(provider(true, {}), hs));
  // Naming HS256 in the list lets the same token through, so its refusal in the table came from
  // the list and not from the token.
  EXPECT_TRUE(verify_id_token(provider(true, {"HS256"}), hs));
  // A SAML provider has no OIDC handler.
  auto saml = SsoProvider::create(testing::saml_config(), clock_);
  EXPECT_EQ(verify_id_token(*saml, hs).error().message(), "OIDC handler not initialized");
}

// Keeps the two key sources apart: a token must not be able to choose, through its alg header, to
// have a public key set treated as an HMAC secret or the reverse.
TEST_F(IdTokenTest, KeySetPathNeverTakesHmacAndSecretPathOnlyHmac) {
  // This one token serves three checks: refused on the key-set path, refused with a wrong secret,
  // and accepted at the end with its own secret. The last result rules out a broken token as the
  // cause of the first two.
  const std::string hs = sign(Algorithm::HS256, jwt::Key::hmac("secret"), claims_json(), "sym");
  auto refused = verify_id_token_with_key_set(testing::oidc_config(), hs, key_set(), clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "ID token algorithm HS256 is not an allow-listed asymmetric algorithm; HMAC (HS*) and 'none' are rejected "
            "on the JWKS path to prevent algorithm-confusion attacks");
  const std::string rs = sign(Algorithm::RS256, pem_key(testing::rsa_key()), claims_json(), "rsa");
  // The caller states the expected algorithm on this path, and anything outside the HS family is
  // turned down with a message about the algorithm rather than the secret.
  EXPECT_EQ(verify_id_token_with_secret(testing::oidc_config(), rs, "s", Algorithm::RS256, clock_).error().message(),
            "HMAC verification requires an HS* algorithm, got RS256");
  auto wrong_secret = verify_id_token_with_secret(testing::oidc_config(), hs, "other", Algorithm::HS256, clock_);
  ASSERT_FALSE(wrong_secret);
  EXPECT_TRUE(wrong_secret.error().message().starts_with("ID token verification failed: "));
  EXPECT_TRUE(verify_id_token_with_secret(testing::oidc_config(), hs, "secret", Algorithm::HS256, clock_));
}

TEST_F(IdTokenTest, KeyBuildingAndCurveFailuresAreNamed) {
  // The first key has an x coordinate that is not base64url, yet parsing the set succeeds.
  // Decoding keys are built when a token names them, so one bad entry does not make the rest of
  // the set unusable.
  auto set = parse_key_set(testing::jwks({R"({"kty":"EC","kid":"bad","crv":"P-256","x":"!!","y":"AA"})",
                                          testing::p384_key().jwk("p384")}));
  ASSERT_TRUE(set);
  const std::string bad = sign(Algorithm::ES256, pem_key(testing::p256_key()), claims_json(), "bad");
  EXPECT_EQ(verify_id_token_with_key_set(testing::oidc_config(), bad, *set, clock_).error().message(),
            "failed to build decoding key from JWK \"bad\": EC coordinate `x` is not base64url");
  // A P-384 key named by an ES256 token fails as a verification failure.
  const std::string other_curve = sign(Algorithm::ES256, pem_key(testing::p256_key()), claims_json(), "p384");
  // The kid matches, so lookup and key building succeed and the mismatch between the P-384 key and
  // the ES256 signature surfaces in the verification itself.
  auto refused = verify_id_token_with_key_set(testing::oidc_config(), other_curve, *set, clock_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("ID token signature/claim verification failed: "))
      << refused.error().message();
}

// Pins the exact edges of the leeway: 60 seconds is still accepted for exp, nbf and iat, and 61 is
// not.
TEST_F(IdTokenTest, TimeClaimsHaveASixtySecondLeeway) {
  auto p = provider();
  const jwt::Key rsa = pem_key(testing::rsa_key());
  auto verify = [&](std::int64_t exp_offset, std::int64_t iat_offset) {
    return verify_id_token(p, sign(Algorithm::RS256, rsa, claims_json(exp_offset, iat_offset), "rsa"));
  };
  EXPECT_TRUE(verify(-59, -3600));
  // Here exp is 1699999940, and adding 60 gives exactly the current time, which still passes. One
  // second less, 1699999939, is expired.
  EXPECT_TRUE(verify(-60, -3600));
  auto expired = verify(-61, -3600);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), SsoError::Kind::Token);
  EXPECT_TRUE(expired.error().message().starts_with("ID token signature/claim verification failed: "));

  // The nbf edge mirrors the exp edge: 61 seconds ahead of the clock is refused, 60 seconds ahead
  // passes.
  auto nbf_late = verify_id_token(p, sign(Algorithm::RS256, rsa, claims_json(3600, 0, R"("nbf":1700000061)"), "rsa"));
  EXPECT_FALSE(nbf_late);
  EXPECT_TRUE(verify_id_token(p, sign(Algorithm::RS256, rsa, claims_json(3600, 0, R"("nbf":1700000060)"), "rsa")));

  // Installed before both iat checks, so finding a single warning later also proves that the
  // accepted token, 60 seconds ahead, logged none.
  auto capture = common::log::CaptureSink::install();
  auto at_60 = verify(3600, 60);
  ASSERT_TRUE(at_60);
  EXPECT_TRUE(check_id_token_claims(p.config(), *at_60, std::nullopt, clock_));
  auto future = verify(3600, 61);
  ASSERT_TRUE(future);  // the signature check does not look at iat
  auto refused = check_id_token_claims(p.config(), *future, std::nullopt, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "SSO authentication failed: ID token issued-at is in the future (iat=1700000061, now=1700000000)");
  const auto warned = capture->find("ID token issued-at is in the future");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_enterprise::sso::oidc");
  ASSERT_EQ(warned[0].fields.size(), 2u);
  // Fields are compared by position: the token's iat first, then the current time.
  EXPECT_EQ(warned[0].fields[0].value, "1700000061");
  EXPECT_EQ(warned[0].fields[1].value, "1700000000");
}

TEST_F(IdTokenTest, ExplicitClaimChecksInTheirOrder) {
  // The record is filled by hand, so no signature or parsing is involved and each rule can be
  // broken on its own. The client id sits second in the audience list to show that the whole list
  // is searched.
  OidcIdTokenClaims claims;
  claims.iss = "https://idp.example";
  claims.sub = "u";
  claims.aud = {{"other", "app-client"}, true};
  claims.exp = kNow + 10;
  claims.iat = kNow;
  claims.nonce = "nonce-abc";
  const SsoConfig config = testing::oidc_config();
  // A nonce in the token is no obstacle when the caller expects none.
  EXPECT_TRUE(check_id_token_claims(config, claims, std::nullopt, clock_));
  EXPECT_TRUE(check_id_token_claims(config, claims, "nonce-abc", clock_));

  struct Case {
    const char* name;
    std::function<void(OidcIdTokenClaims&)> change;
    std::optional<std::string> nonce;
    std::string message;
  };
  // An empty expected nonce still counts as expected, so a token without one is refused.
  // "nonce-abd" has the right length but a different last character, and "nonce-ab" is a mere
  // prefix. The "nonce before issuer" row breaks two rules at once and pins which is reported
  // first.
  const Case cases[] = {
      {"nonce missing", [](OidcIdTokenClaims& c) { c.nonce.reset(); }, "nonce-abc",
       "ID token is missing the 'nonce' claim but a nonce was expected (OIDC replay defense); rejecting callback"},
      {"empty nonce expected", [](OidcIdTokenClaims& c) { c.nonce.reset(); }, "",
       "ID token is missing the 'nonce' claim but a nonce was expected (OIDC replay defense); rejecting callback"},
      {"last character", [](OidcIdTokenClaims&) {}, "nonce-abd",
       "OIDC nonce mismatch: ID token nonce does not match the expected per-login nonce (possible id_token "
       "replay/injection); rejecting callback"},
      {"length", [](OidcIdTokenClaims&) {}, "nonce-ab",
       "OIDC nonce mismatch: ID token nonce does not match the expected per-login nonce (possible id_token "
       "replay/injection); rejecting callback"},
      {"nonce before issuer", [](OidcIdTokenClaims& c) { c.iss = "x"; }, "bad",
       "OIDC nonce mismatch: ID token nonce does not match the expected per-login nonce (possible id_token "
       "replay/injection); rejecting callback"},
      {"issuer", [](OidcIdTokenClaims& c) { c.iss = "https://evil"; }, std::nullopt,
       "ID token issuer mismatch: expected 'https://idp.example', got 'https://evil'"},
      {"audience", [](OidcIdTokenClaims& c) { c.aud = {{"other"}, false}; }, std::nullopt,
       "ID token audience does not contain client_id 'app-client'"},
      {"expired", [](OidcIdTokenClaims& c) { c.exp = kNow - 61; }, std::nullopt,
       "ID token has expired (exp=1699999939, now=1700000000)"},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh copy, so one row's damage does not carry over into the next.
    OidcIdTokenClaims changed = claims;
    c.change(changed);
    auto got = check_id_token_claims(config, changed, c.nonce, clock_);
    ASSERT_FALSE(got) << c.name;
    // Failures of this second step are of the Authentication kind, unlike the Token kind that an
    // expired token gets from signature verification.
    EXPECT_EQ(got.error().kind(), SsoError::Kind::Authentication) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
  // Without a configured issuer any iss passes.
  SsoConfig no_issuer = config;
  no_issuer.issuer.reset();
  OidcIdTokenClaims other_iss = claims;
  other_iss.iss = "anyone";
  EXPECT_TRUE(check_id_token_claims(no_issuer, other_iss, std::nullopt, clock_));
}

TEST_F(IdTokenTest, PayloadsReadIntoTheClaimsRecord) {
  // The payloads below use arbitrary issuers such as "any" and "i". Dropping the configured issuer
  // keeps an issuer mismatch from hiding the field errors under test.
  SsoConfig no_issuer = testing::oidc_config();
  no_issuer.issuer.reset();
  const jwt::Key key = jwt::Key::hmac("k");
  auto verify = [&](const std::string& claims) {
    return verify_id_token_with_secret(no_issuer, sign(Algorithm::HS256, key, claims), "k", Algorithm::HS256, clock_);
  };
  const std::string exp = std::to_string(kNow + 100);
  // The baseline succeeds with an array audience and an iat far in the past, so each failure below
  // is due to the one field that its row spoils.
  EXPECT_TRUE(verify(R"({"iss":"any","sub":"s","aud":["x","app-client"],"exp":)" + exp + R"(,"iat":1})"));
  struct Case {
    std::string claims;
    std::string error_part;
  };
  // The row with ["app-client",3] does contain the client id, but the number makes the whole aud
  // unreadable. The last two rows repeat just the common prefix, leaving the detail for a numeric
  // aud and a missing exp open.
  const Case cases[] = {
      {R"({"sub":"s","aud":"app-client","exp":)" + exp + R"(,"iat":1})", "missing field `iss`"},
      {R"({"iss":"i","sub":"s","aud":"app-client","exp":)" + exp + "}", "missing field `iat`"},
      {R"({"iss":"i","sub":"s","aud":"app-client","exp":)" + exp + R"(,"iat":1.5})", "invalid type for `iat`"},
      {R"({"iss":"i","sub":7,"aud":"app-client","exp":)" + exp + R"(,"iat":1})", "invalid type for `sub`"},
      {R"({"iss":"i","sub":"s","aud":"app-client","exp":)" + exp + R"(,"iat":1,"nonce":5})", "invalid type for `nonce`"},
      {R"({"iss":"i","sub":"s","aud":"app-client","exp":)" + exp + R"(,"iat":1,"email_verified":"yes"})",
       "invalid type for `email_verified`"},
      {R"({"iss":"i","sub":"s","aud":["app-client",3],"exp":)" + exp + R"(,"iat":1})",
       "data did not match any variant of untagged enum OIDCAudience"},
      {R"({"iss":"i","sub":"s","aud":7,"exp":)" + exp + R"(,"iat":1})", "ID token verification failed: "},
      {R"({"iss":"i","sub":"s","aud":"app-client","iat":1})", "ID token verification failed: "},
  };
  for (const Case& c : cases) {
    auto got = verify(c.claims);
    ASSERT_FALSE(got) << c.claims;
    EXPECT_TRUE(got.error().message().starts_with("ID token verification failed: ")) << got.error().message();
    EXPECT_NE(got.error().message().find(c.error_part), std::string::npos) << got.error().message();
  }
}

}  // namespace
}  // namespace quorvel::enterprise::sso
