/*
 * These tests follow a key set from its JSON text to usable keys. parse_key_set turns the text
 * into a set, select_key picks one key by kid and refuses an unfit one, and jwk_to_key builds the
 * chosen key for an algorithm. The last test hands a parsed set to an SsoProvider, which holds it
 * beside the discovery document. The sets are read in document order, so several checks address a
 * key by its index and depend on the order of the entries in the literal.
 */
#include "enterprise/sso/key_set.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso {
namespace {

using namespace std::chrono_literals;
using auth::jwt::Algorithm;
using testing::jwks;

// The kids run from k0 to k(n-1), so a key's kid tells its position in the document: n = 65 ends
// with k64.
std::vector<std::string> numbered_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(testing::p256_key().jwk("k" + std::to_string(i)));
  return keys;
}

TEST(KeySet, ParsesUpToSixtyFourKeysInDocumentOrder) {
  // A clock that stands still lets parsed_at be compared to an exact second.
  common::async::ManualClock clock(common::async::SystemTime{} + 1'700'000'000s);
  // Spaces around the document and an unknown member with nested values are accepted, and an empty
  // "keys" array is a valid set, not an error.
  auto empty = parse_key_set(R"( {"keys":[],"other":{"x":[1,2]}} )", clock);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->keys.empty());
  EXPECT_EQ(empty->parsed_at, (common::time::UtcDateTime{1'700'000'000, 0}));

  // The cap is inclusive: 64 keys still pass, and the kids at index 0 and 63 show that the order
  // was kept.
  auto full = parse_key_set(jwks(numbered_keys(64)), clock);
  ASSERT_TRUE(full) << full.error().to_string();
  ASSERT_EQ(full->keys.size(), 64u);
  EXPECT_EQ(full->keys[0].kid, "k0");
  EXPECT_EQ(full->keys[63].kid, "k63");
  EXPECT_EQ(full->keys[0].kty, Jwk::Type::Ec);
  EXPECT_EQ(full->keys[0].crv, "P-256");

  // One key too many refuses the whole document; it is not cut down to 64. message() is the bare
  // text, and to_string() puts the kind of error before it.
  auto over = parse_key_set(jwks(numbered_keys(65)), clock);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "JWKS carries 65 keys, exceeding the 64-key cap");
  EXPECT_EQ(over.error().to_string(), "JWKS error: JWKS carries 65 keys, exceeding the 64-key cap");

  // Parsing is wider than selection: oct and OKP keys are read here although selection refuses
  // them later. A null kid reads as an absent one.
  auto mixed = parse_key_set(jwks({testing::rsa_key().jwk("r", R"("use":"sig","alg":"RS256","x5c":["MII"])"),
                                   R"({"kty":"oct","k":"c2VjcmV0"})", R"({"kty":"OKP","crv":"Ed25519","x":"AA"})",
                                   R"({"kty":"RSA","n":"AQAB","e":"AQAB","kid":null,"use":null,"key_ops":["verify"]})"}));
  ASSERT_TRUE(mixed) << mixed.error().to_string();
  EXPECT_EQ(mixed->keys[0].use, "sig");
  EXPECT_EQ(mixed->keys[0].alg, "RS256");
  EXPECT_EQ(mixed->keys[1].kty, Jwk::Type::Oct);
  EXPECT_EQ(mixed->keys[2].kty, Jwk::Type::Okp);
  EXPECT_EQ(mixed->keys[3].kid, std::nullopt);
}

TEST(KeySet, UnreadableDocumentsFailWithoutTheReadersDetail) {
  // Besides broken JSON this covers repeated members, even unknown ones such as "z", members of
  // the wrong type, members a key type requires, and "kty" in the wrong case. The deep value under
  // the unknown "x" shows that the nesting limit also holds for members that are not used.
  const std::string unreadable[] = {
      "",
      "[]",
      "{}",
      R"({"keys":{}})",
      R"({"keys":[]} x)",
      R"({"keys":[],"keys":[]})",
      R"({"keys":[1]})",
      R"({"keys":[{}]})",
      R"({"keys":[{"kty":"RSA","n":"AQAB"}]})",
      R"({"keys":[{"kty":"EC","crv":"P-256","x":"AA"}]})",
      R"({"keys":[{"kty":"EC","crv":"secp256k1","x":"AA","y":"AA"}]})",
      R"({"keys":[{"kty":"ec","crv":"P-256","x":"AA","y":"AA"}]})",
      R"({"keys":[{"kty":"oct"}]})",
      R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB","kid":7}]})",
      R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB","kid":"a","kid":"b"}]})",
      R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB","z":1,"z":2}]})",
      R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB","x5c":[1]}]})",
      R"({"keys":[{"kty":"RSA","n":1e999,"e":"AQAB"}]})",
      "{\"keys\":[" + std::string(200, '[') + std::string(200, ']') + "]}",
      "{\"keys\":[],\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
      "\xff",
  };
  for (const auto& text : unreadable) {
    auto r = parse_key_set(text);
    ASSERT_FALSE(r) << text;
    // Every cause ends in the same text, so the input is streamed to tell which one failed.
    EXPECT_EQ(r.error().to_string(), "JWKS error: failed to parse JWKS JSON") << text;
  }
}

TEST(KeySet, SelectionTakesTheFirstKeyOfTheKidAndChecksItsFit) {
  const auto& rsa = testing::rsa_key();
  const auto& ec = testing::p256_key();
  // The first key has no kid on purpose: a plain comparison of two empty optionals would match it
  // to a token without a kid.
  auto set = parse_key_set(jwks({R"({"kty":"RSA","n":"AQAB","e":"AQAB"})", rsa.jwk("enc", R"("use":"enc")"),
                                 rsa.jwk("dup", R"("use":"enc")"), rsa.jwk("dup"), rsa.jwk("rsa"), ec.jwk("ec"),
                                 R"({"kty":"oct","kid":"sym","k":"c2VjcmV0"})",
                                 R"({"kty":"OKP","kid":"ed","crv":"Ed25519","x":"AA"})"}));
  ASSERT_TRUE(set);
  struct Case {
    std::optional<std::string> kid;
    Algorithm alg;
    std::string want;  // "" when chosen
  };
  // Kids match by exact case, so "RSA" does not find "rsa". One RSA key serves both RS256 and
  // PS512. The P-256 key passes for ES384 because selection looks at the key type only; the curve
  // counts when the key is built.
  const Case cases[] = {
      {std::nullopt, Algorithm::RS256, "ID token header has no 'kid'; cannot select a JWKS verification key"},
      {"nope", Algorithm::RS256, "no JWKS key matches kid \"nope\" (key rotation? re-fetch the JWKS and retry)"},
      {"RSA", Algorithm::RS256, "no JWKS key matches kid \"RSA\" (key rotation? re-fetch the JWKS and retry)"},
      {"enc", Algorithm::RS256, "JWKS key selected by kid is not marked for signature use ('use' != 'sig')"},
      // The first "dup" is refused; the fitting second one is never tried.
      {"dup", Algorithm::RS256, "JWKS key selected by kid is not marked for signature use ('use' != 'sig')"},
      {"rsa", Algorithm::RS256, ""},
      {"rsa", Algorithm::PS512, ""},
      {"rsa", Algorithm::ES256, "JWKS key type is incompatible with token header algorithm ES256"},
      {"ec", Algorithm::ES256, ""},
      {"ec", Algorithm::ES384, ""},
      {"ec", Algorithm::RS256, "JWKS key type is incompatible with token header algorithm RS256"},
      {"sym", Algorithm::HS256, "JWKS key type is incompatible with token header algorithm HS256"},
      {"ed", Algorithm::EdDSA, "JWKS key type is incompatible with token header algorithm EdDSA"},
  };
  for (const Case& c : cases) {
    auto got = select_key(*set, c.kid, c.alg);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.kid.value_or("-") << ": " << got.error().to_string();
      EXPECT_EQ((*got)->kid, c.kid);
    } else {
      ASSERT_FALSE(got) << c.kid.value_or("-");
      EXPECT_EQ(got.error().kind(), SsoError::Kind::Token);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  // The key check on its own carries the request-authentication error.
  auto refused = check_key_for_algorithm(set->keys[5], Algorithm::RS384);
  // Index 5 is the "ec" key, held here against an RSA algorithm.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "JWKS error: JWKS key type is incompatible with token header algorithm RS384");
}

TEST(KeySet, KeysAreBuiltForTheAlgorithmsCurve) {
  // The last two entries parse, since parsing does not look into the key material; they fail only
  // when a key is built from them. "A+B" holds a plus sign, which the base64url alphabet lacks.
  auto set = parse_key_set(jwks({testing::p256_key().jwk("p256"), testing::p384_key().jwk("p384"),
                                 testing::rsa_key().jwk("rsa"), R"({"kty":"RSA","kid":"bad","n":"A+B","e":"AQAB"})",
                                 R"({"kty":"RSA","kid":"zero","n":"AAAA","e":"AQAB"})"}));
  ASSERT_TRUE(set);
  EXPECT_TRUE(jwk_to_key(set->keys[0], Algorithm::ES256));
  EXPECT_TRUE(jwk_to_key(set->keys[1], Algorithm::ES384));
  EXPECT_TRUE(jwk_to_key(set->keys[2], Algorithm::PS256));
  // A P-384 key for ES256 decodes but is not a P-256 key.
  auto wrong_curve = jwk_to_key(set->keys[1], Algorithm::ES256);
  ASSERT_FALSE(wrong_curve);
  EXPECT_TRUE(wrong_curve.error().decoded);
  auto not_b64 = jwk_to_key(set->keys[3], Algorithm::RS256);
  ASSERT_FALSE(not_b64);
  // The decoded flag tells the two failures apart: false when a member is not base64url, true when
  // the members were read but give no fitting key.
  EXPECT_FALSE(not_b64.error().decoded);
  EXPECT_EQ(not_b64.error().text, "RSA modulus `n` is not base64url");
  auto zero = jwk_to_key(set->keys[4], Algorithm::RS256);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().decoded);
}

TEST(KeySet, ProviderInstallsDiscoveryAndKeySetIndependently) {
  auto p = SsoProvider::create(testing::oidc_config());
  ASSERT_TRUE(p);
  auto set = parse_key_set(jwks(numbered_keys(2)));
  ASSERT_TRUE(set);
  p->set_oidc_jwks(*set);
  ASSERT_NE(p->oidc(), nullptr);
  EXPECT_EQ(p->oidc()->configured_key_set, *set);
  // The key set went in first, so at this point discovery must still be unset; the checks after
  // the next call show that installing discovery leaves the key set in place.
  EXPECT_EQ(p->oidc()->discovery, std::nullopt);
  p->set_oidc_discovery(testing::discovery());
  EXPECT_EQ(p->oidc()->configured_key_set, *set);
  EXPECT_EQ(p->oidc()->discovery, testing::discovery());
}

}  // namespace
}  // namespace quorvel::enterprise::sso
