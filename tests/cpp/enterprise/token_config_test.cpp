#include "enterprise/tokens/token_config.hpp"

#include <gtest/gtest.h>

#include "token_test_support.hpp"

namespace quorvel::enterprise::tokens {
namespace {

using auth::jwt::Algorithm;
using sso::testing::jwks;
using sso::testing::p256_key;
using sso::testing::p384_key;
using sso::testing::rsa_key;
using testing::public_pem;

std::string error_of(const Result<TokenConfig, EnterpriseError>& r) { return r ? "" : r.error().to_string(); }

TEST(TokenConfig, BuildersGiveTheirModes) {
  auto hs = TokenConfig::hs256("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(hs);
  EXPECT_EQ(hs->algorithm(), Algorithm::HS256);
  EXPECT_TRUE(hs->secret());
  EXPECT_FALSE(hs->signing_key() || hs->verifying_key() || hs->jwks());
  EXPECT_EQ(hs->api_key_prefix(), "quorvel_");
  EXPECT_EQ(hs->default_ttl().count(), 3600);
  EXPECT_EQ(hs->refresh_ttl().count(), 7200);
  EXPECT_EQ(hs->rotation_policy(), RotationPolicy::None);
  EXPECT_FALSE(hs->issuer());
  EXPECT_TRUE(TokenConfig::hs256("k"));  // short secrets stay accepted

  auto rs = TokenConfig::rs256_signing(rsa_key().private_pem, public_pem(rsa_key().private_pem));
  ASSERT_TRUE(rs) << error_of(rs);
  EXPECT_EQ(rs->algorithm(), Algorithm::RS256);
  EXPECT_TRUE(rs->signing_key() && rs->verifying_key());
  EXPECT_FALSE(rs->secret() || rs->jwks());
  auto es = TokenConfig::es256_signing(p256_key().private_pem, public_pem(p256_key().private_pem));
  ASSERT_TRUE(es) << error_of(es);
  EXPECT_EQ(es->algorithm(), Algorithm::ES256);
  auto rv = TokenConfig::rs256_verify_only(public_pem(rsa_key().private_pem));
  ASSERT_TRUE(rv);
  EXPECT_TRUE(rv->verifying_key() && !rv->signing_key());
  auto ev = TokenConfig::es256_verify_only(public_pem(p256_key().private_pem));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->algorithm(), Algorithm::ES256);
  auto set = TokenConfig::from_jwks(jwks({rsa_key().jwk("a")}), Algorithm::RS256);
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->jwks());
  EXPECT_EQ(set->jwks()->keys.size(), 1u);
  EXPECT_FALSE(set->verifying_key() || set->signing_key());
  // Copies share the signing key and the key set.
  const TokenConfig copy = *rs;
  EXPECT_EQ(copy.signing_key().get(), rs->signing_key().get());
}

TEST(TokenConfig, KeyMaterialIsCheckedWithFixedTexts) {
  const std::string rsa_public = public_pem(rsa_key().private_pem);
  const std::string p256_public = public_pem(p256_key().private_pem);
  const std::string p384_public = public_pem(p384_key().private_pem);
  const std::string parse = "Token error: invalid key material: PEM parse failed";
  const std::string p256 = "Token error: invalid key material: ES256 requires a P-256 key";
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back(rsa_key().jwk("k" + std::to_string(i)));
  struct Case {
    const char* name;
    Result<TokenConfig, EnterpriseError> built;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty secret", TokenConfig::hs256(""), "Token error: invalid key material: HS256 secret must not be empty"},
      {"1024-bit RSA", TokenConfig::rs256_verify_only(public_pem(testing::rsa1024_key().private_pem)),
       "Token error: invalid key material: RSA key 1024 bits below 2048-bit floor"},
      {"1024-bit RSA signing", TokenConfig::rs256_signing(testing::rsa1024_key().private_pem,
                                                          public_pem(testing::rsa1024_key().private_pem)),
       "Token error: invalid key material: RSA key 1024 bits below 2048-bit floor"},
      {"PKCS#1 public block", TokenConfig::rs256_verify_only(testing::pkcs1_public_pem(rsa_key().private_pem)), parse},
      {"EC key for RS256", TokenConfig::rs256_verify_only(p256_public), parse},
      {"private key as public", TokenConfig::rs256_verify_only(rsa_key().private_pem), parse},
      {"not PEM", TokenConfig::rs256_verify_only("hello"), parse},
      {"bad RSA private key", TokenConfig::rs256_signing("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                                                         rsa_public),
       parse},
      {"EC private key for RS256", TokenConfig::rs256_signing(p256_key().private_pem, rsa_public), parse},
      // The public key is refused before the private one is read.
      {"P-384 to es256_signing", TokenConfig::es256_signing("not a key at all", p384_public), p256},
      {"RSA to es256", TokenConfig::es256_verify_only(rsa_public), p256},
      {"garbage to es256", TokenConfig::es256_verify_only("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
       p256},
      {"P-384 private for ES256", TokenConfig::es256_signing(p384_key().private_pem, p256_public), parse},
      {"jwks with HS256", TokenConfig::from_jwks("not even JSON", Algorithm::HS256),
       "Token error: JWKS verification requires algorithm RS256 or ES256"},
      {"jwks with PS256", TokenConfig::from_jwks(jwks({rsa_key().jwk("a")}), Algorithm::PS256),
       "Token error: JWKS verification requires algorithm RS256 or ES256"},
      {"70 keys", TokenConfig::from_jwks(jwks(many), Algorithm::RS256),
       "Token error: JWKS error: JWKS carries 70 keys, exceeding the 64-key cap"},
      {"unreadable set", TokenConfig::from_jwks("[]", Algorithm::ES256), "Token error: JWKS error: failed to parse JWKS JSON"},
      {"no keys", TokenConfig::from_jwks(R"({"keys":[]})", Algorithm::RS256), "Token error: JWKS contains no keys"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.built), c.error) << c.name;
  EXPECT_TRUE(TokenConfig::rs256_verify_only(rsa_public));  // exactly 2048 bits
}

TEST(TokenConfig, SettersAndTheLifetimeRange) {
  auto config = TokenConfig::hs256("secret");
  ASSERT_TRUE(config);
  config->set_issuer("https://auth.example");
  config->set_api_key_prefix("qv_");
  config->set_rotation_policy(RotationPolicy::OnRefresh);
  EXPECT_EQ(config->issuer(), "https://auth.example");
  EXPECT_EQ(config->api_key_prefix(), "qv_");
  EXPECT_EQ(config->rotation_policy(), RotationPolicy::OnRefresh);
  for (const std::int64_t ok : {std::int64_t{0}, std::int64_t{-5}, kMaxTtlSeconds, -kMaxTtlSeconds}) {
    EXPECT_TRUE(config->set_default_ttl(ok)) << ok;
    EXPECT_EQ(config->default_ttl().count(), ok);
    EXPECT_TRUE(config->set_refresh_ttl(ok)) << ok;
    EXPECT_EQ(config->refresh_ttl().count(), ok);
  }
  ASSERT_TRUE(config->set_default_ttl(60));
  for (const std::int64_t bad : {kMaxTtlSeconds + 1, -kMaxTtlSeconds - 1, std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()}) {
    auto r = config->set_default_ttl(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "Token error: ttl out of range: " + std::to_string(bad) +
                                         " seconds (allowed -9223372036854775..9223372036854775)");
    EXPECT_FALSE(config->set_refresh_ttl(bad));
  }
  EXPECT_EQ(config->default_ttl().count(), 60);
  // The debug form shows no key material.
  const std::string debug = config->debug();
  EXPECT_EQ(debug.find("secret"), std::string::npos) << debug;
  EXPECT_NE(debug.find("HS256"), std::string::npos) << debug;
}

}  // namespace
}  // namespace quorvel::enterprise::tokens
