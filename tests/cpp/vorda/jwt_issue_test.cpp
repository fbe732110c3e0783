// Issuing tokens with a JwtConfig, reading its PEM keys and key sets, and
// the life of its secret.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "auth_test_support.hpp"
#include "vorda/auth/jwt_config.hpp"

namespace quorvel::vorda {
namespace {

using auth::jwt::Algorithm;
using auth::jwt::JwtClaims;

// Fixed times make the written JSON predictable, and two calls with the same sub give equal
// records to compare.
JwtClaims claims_for(std::string sub) {
  JwtClaims c;
  c.sub = std::move(sub);
  c.role = "admin";
  c.iat = 1700000000;
  c.exp = testing::kFarExp;
  return c;
}

// Success gives the word "issued", so one table column can hold either that or the exact error
// text.
std::string failure_of(const Result<std::string, auth::RequestAuthError>& r) {
  return r ? std::string("issued") : r.error().to_string();
}

// With sign false the private key is left out, which gives a configuration that can verify but not
// issue. A reading error is recorded with EXPECT because ASSERT needs a function returning void;
// the configuration then comes back without keys.
JwtConfig pem_config(Algorithm alg, const testing::TestKey& key, bool sign) {
  JwtConfig c;
  c.algorithm = alg;
  auto material = read_jwt_key_material(alg, sign ? std::optional<std::string>(key.private_pem) : std::nullopt,
                                        key.public_pem);
  EXPECT_TRUE(material) << (material ? "" : material.error().to_string());
  if (material) c.key_material = std::move(material).value();
  return c;
}

// What each shape can sign, and that what it signs its own check accepts.
TEST(JwtIssue, EachShapeSignsOrSaysWhyNot) {
  JwtConfig hmac;
  hmac.secret = std::string(testing::kSecret);
  JwtConfig weak = hmac;
  weak.secret.pop_back();
  JwtConfig bare;
  bare.algorithm = Algorithm::RS256;
  // A key set serves verification only, so this configuration has keys and still cannot issue.
  JwtConfig key_set;
  key_set.algorithm = Algorithm::ES256;
  key_set.jwks = *read_jwt_key_set(testing::jwks({testing::p256_key().jwk("k1")}));

  struct Case {
    const char* name;
    JwtConfig config;
    const char* outcome;
  };
  const Case cases[] = {
      {"hmac", hmac, "issued"},
      {"hmac of 31 bytes", weak, "JWT secret too weak: must be at least 32 bytes for HS256"},
      {"asymmetric without keys", bare, "no verifying key configured for the selected algorithm"},
      {"verify-only PEM", pem_config(Algorithm::ES256, testing::p256_key(), false),
       "no signing key configured for the selected algorithm"},
      {"key set", key_set, "no signing key configured for the selected algorithm"},
      {"RS256 pair", pem_config(Algorithm::RS256, testing::rsa_key(), true), "issued"},
      {"ES256 pair", pem_config(Algorithm::ES256, testing::p256_key(), true), "issued"},
  };
  for (const auto& c : cases) {
    auto token = c.config.issue_token(claims_for("u1"));
    EXPECT_EQ(failure_of(token), c.outcome) << c.name;
    // Rows that expect a refusal end here, once their text has been compared.
    if (!token) continue;
    auto header = auth::jwt::decode_header(*token);
    ASSERT_TRUE(header) << c.name;
    EXPECT_EQ(header->alg, c.config.algorithm) << c.name;
    // The same configuration both signs and checks, so the RS256 and ES256 rows also show that the
    // private and public halves belong together.
    auto back = c.config.validate_token(*token);
    ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
    // Compares the whole record, so issuing may neither add a claim nor replace the given times.
    EXPECT_EQ(*back, claims_for("u1")) << c.name;
  }
}

// The payload is the claims record's own JSON, in its member order.
TEST(JwtIssue, PayloadIsTheClaimsJson) {
  JwtConfig hmac;
  hmac.secret = std::string(testing::kSecret);
  const JwtClaims c = claims_for("user-1");
  auto token = hmac.issue_token(c);
  ASSERT_TRUE(token);
  // Cuts out what lies between the first and the last dot. In "aa.bbb.c" the dots are at 2 and 6,
  // so it takes 6 - 2 - 1 = 3 characters from position 3, "bbb".
  const std::string payload = token->substr(token->find('.') + 1, token->rfind('.') - token->find('.') - 1);
  EXPECT_EQ(auth::jwt::base64url_decode(payload), c.to_json());
  EXPECT_EQ(c.to_json(), R"({"sub":"user-1","role":"admin","exp":4102444800,"iat":1700000000})");
}

// Keys are checked against the algorithm when they are read, so a mismatch shows up before any
// token is handled.
TEST(JwtKeyReading, PemChecksAndKeySetLimits) {
  const auto& rsa = testing::rsa_key();
  const auto& ec = testing::p256_key();
  struct Case {
    const char* name;
    Algorithm alg;
    std::optional<std::string> private_pem;
    std::string public_pem;
    const char* outcome;
  };
  // The text depends on the algorithm more than on the input: under ES256 even garbage is reported
  // as not being a P-256 key, while under RS256 a wrong key type counts as a failed PEM parse.
  const Case cases[] = {
      {"RSA pair", Algorithm::RS256, rsa.private_pem, rsa.public_pem, "ok"},
      {"EC public only", Algorithm::ES256, std::nullopt, ec.public_pem, "ok"},
      {"EC key for RS256", Algorithm::RS256, std::nullopt, ec.public_pem, "invalid key material: PEM parse failed"},
      {"RSA key for ES256", Algorithm::ES256, std::nullopt, rsa.public_pem,
       "invalid key material: ES256 requires a P-256 key"},
      {"private key as the public one", Algorithm::RS256, std::nullopt, rsa.private_pem,
       "invalid key material: PEM parse failed"},
      {"EC private key for RS256", Algorithm::RS256, ec.private_pem, rsa.public_pem,
       "invalid key material: PEM parse failed"},
      {"garbage", Algorithm::ES256, std::nullopt, "not a key", "invalid key material: ES256 requires a P-256 key"},
  };
  for (const auto& c : cases) {
    auto keys = read_jwt_key_material(c.alg, c.private_pem, c.public_pem);
    EXPECT_EQ(keys ? std::string("ok") : keys.error().to_string(), c.outcome) << c.name;
    if (keys) {
      // The private key is present exactly when one was given; a missing one is no error.
      EXPECT_EQ(keys->private_key.has_value(), c.private_pem.has_value()) << c.name;
    }
  }

  std::vector<std::string> keys;
  // Makes k0 to k64 from one EC key. 65 entries are refused, and dropping the last leaves 64,
  // which pass, so the cap itself is allowed.
  for (int i = 0; i < 65; ++i) keys.push_back(ec.jwk("k" + std::to_string(i)));
  auto too_many = read_jwt_key_set(testing::jwks(keys));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().to_string(), "JWKS error: JWKS carries 65 keys, exceeding the 64-key cap");
  keys.pop_back();
  EXPECT_TRUE(read_jwt_key_set(testing::jwks(keys)));
  // Well-formed JSON without any key is still an error, with a text different from that of a parse
  // failure.
  auto empty = read_jwt_key_set(R"({"keys": []})");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "JWKS error: JWKS contains no keys");
  // The object itself is complete; it is the text after its closing brace that makes the parse
  // fail.
  auto broken = read_jwt_key_set(R"({"keys": [] } x)");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(), "JWKS error: failed to parse JWKS JSON");
}

// The secret's bytes are zeros once a configuration lets it go. A short
// secret lives inside the object, so storage the test owns shows it.
TEST(JwtSecret, ZeroedWhenReleasedOrAssignedOver) {
  const std::string secret = "fifteen-bytes!!";
  // Builds a configuration in a local buffer, lets release end its life, then looks at the bytes
  // where the secret was. Each release must call the destructor itself, because nothing else does
  // for an object made by placement new.
  const auto in_place = [&](auto release) {
    alignas(JwtConfig) unsigned char storage[sizeof(JwtConfig)];
    auto* config = new (storage) JwtConfig();
    config->secret = secret;
    const auto* bytes = reinterpret_cast<const unsigned char*>(config->secret.data());
    // These two checks show that the characters lie inside the buffer. A longer secret would sit
    // on the heap, and its memory would be gone once released.
    EXPECT_GE(bytes, storage);
    EXPECT_LT(bytes, storage + sizeof storage);
    release(*config);
    bool zero = true;
    for (std::size_t i = 0; i < secret.size(); ++i) zero &= bytes[i] == 0;
    return zero;
  };
  EXPECT_TRUE(in_place([](JwtConfig& c) { c.~JwtConfig(); })) << "destroyed";
  // Moving a short string copies its characters, so the source has to be wiped as well as the new
  // owner.
  EXPECT_TRUE(in_place([](JwtConfig& c) {
    JwtConfig moved(std::move(c));
    c.~JwtConfig();
  })) << "moved out, then destroyed";
  EXPECT_TRUE(in_place([](JwtConfig& c) {
    JwtConfig other;
    other.secret = "another";
    // "another" and its terminator cover only bytes 0 to 7 of the old secret. Without wiping,
    // bytes 8 to 14, "bytes!!", would remain behind the shorter value.
    c = other;
    EXPECT_EQ(c.secret, "another");
    c.~JwtConfig();
  })) << "assigned over";

  // Copies carry their own secret and share the keys.
  JwtConfig a;
  a.secret = secret;
  a.key_material = JwtKeyMaterial{std::nullopt, testing::must(auth::jwt::Key::from_pem(testing::p256_key().public_pem))};
  JwtConfig b = a;
  EXPECT_NE(a.secret.data(), b.secret.data());
  // Equal addresses mean that both configurations refer to one key object, so copying a
  // configuration does not duplicate the key.
  EXPECT_EQ(&a.key_material->public_key.data(), &b.key_material->public_key.data());
}

}  // namespace
}  // namespace quorvel::vorda
