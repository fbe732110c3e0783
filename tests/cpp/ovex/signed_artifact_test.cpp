#include "ovex/signed_artifact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::ovex {
namespace {

using common::time::UtcDateTime;

KeyPair test_key() {
  common::ed25519::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return *KeyPair::from_seed(seed);
}

UtcDateTime march_first(std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0, nanos); }

SignedArtifact signed_artifact(std::string payload = "00ff") {
  auto a = SignedArtifact::sign(test_key(), "key-1", std::move(payload), march_first());
  EXPECT_TRUE(a);
  return *a;
}

TEST(SignedArtifact, SigningInputHasTheFiveMembersInKeyOrder) {
  const SignedArtifact a = signed_artifact();
  auto input = a.signing_payload_json();
  ASSERT_TRUE(input);
  EXPECT_EQ(*input,
            R"({"alg_id":"ovex-v1","key_id":"key-1","payload":"00ff","timestamp":"2025-03-01T12:00:00.000000000Z",)"
            R"("version":1})");
  SignedArtifact b = a;
  b.timestamp = march_first(1);
  EXPECT_NE(b.signing_payload_json()->find("\"2025-03-01T12:00:00.000000001Z\""), std::string::npos);
  // Deterministic signatures: the same fields, the same text.
  EXPECT_EQ(signed_artifact().signature, a.signature);
  EXPECT_EQ(a.signature.size(), 128u);
  EXPECT_TRUE(a.verify(test_key().verifying_key()));
  EXPECT_TRUE(a.verify(test_key().verifying_key(), "ovex-v1"));
}

TEST(SignedArtifact, VerifyChecksInOrderAndFailsClosed) {
  const SignedArtifact good = signed_artifact();
  const VerifyingKey key = test_key().verifying_key();
  const std::string equation = "signature verification failed: signature error: Verification equation was not satisfied";
  struct Case {
    std::string_view what;
    SignedArtifact artifact;
    std::optional<std::string_view> expected;
    std::string_view error;
  };
  auto with = [&](auto change) {
    SignedArtifact a = good;
    change(a);
    return a;
  };
  const Case cases[] = {
      {"version 2, wrong token too", with([](SignedArtifact& a) {
         a.version = 2;
         a.alg_id = "ovex-v2";
       }),
       std::nullopt, "signed artifact version 2 is not supported (expected 1)"},
      {"reserved-unregistered token", with([](SignedArtifact& a) { a.alg_id = "ovex-v2"; }), std::nullopt,
       R"(unsupported-algorithm: "ovex-v2" is reserved-unregistered; active tokens are ["ovex-v1"] (OVEX-08 v1.1 §3.3))"},
      {"reserved token that would verify as Ed25519", *SignedArtifact::sign(test_key(), "k", "p", march_first(), "ovex-v1.1"),
       std::nullopt,
       R"(unsupported-algorithm: "ovex-v1.1" is reserved; active tokens are ["ovex-v1"] (OVEX-08 v1.1 §3.3))"},
      {"empty token", with([](SignedArtifact& a) { a.alg_id.clear(); }), std::nullopt,
       R"(unsupported-algorithm: "" is unregistered; active tokens are ["ovex-v1"] (OVEX-08 v1.1 §3.3))"},
      {"caller expects another token", good, "ovex-v1.1",
       R"(algorithm mismatch: artifact claims "ovex-v1", caller expects "ovex-v1.1")"},
      {"payload changed", with([](SignedArtifact& a) { a.payload = "00fe"; }), std::nullopt, equation},
      {"key id changed", with([](SignedArtifact& a) { a.key_id = "key-2"; }), std::nullopt, equation},
      {"timestamp changed", with([](SignedArtifact& a) { a.timestamp = march_first(1); }), std::nullopt, equation},
      {"short signature", with([](SignedArtifact& a) { a.signature = "0123456789"; }), std::nullopt,
       "signature has invalid shape: expected 128 hex chars, got 10"},
      {"signature not hex", with([](SignedArtifact& a) { a.signature[4] = 'x'; }), std::nullopt,
       "signature has invalid shape: invalid hex at position 4: invalid digit found in string"},
      {"payload of 10,000,000 bytes", with([](SignedArtifact& a) { a.payload.assign(10'000'000, 'a'); }), std::nullopt,
       "resource-limit-exceeded: digest_string_bytes (limit: 10000000, used: 10000192)"},
  };
  for (const Case& c : cases) {
    auto r = c.artifact.verify(key, c.expected);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    // No state: the same check gives the same answer.
    EXPECT_EQ(c.artifact.verify(key, c.expected).error(), r.error()) << c.what;
  }
  // Another key.
  common::ed25519::Seed other{};
  other[0] = 9;
  auto r = good.verify(KeyPair::from_seed(other)->verifying_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), equation);
  // 9,000,000 bytes pass the bounds and verify once signed.
  auto big = SignedArtifact::sign(test_key(), "key-1", std::string(9'000'000, 'a'), march_first());
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->verify(key));
}

TEST(TrustClockToken, SigningPayload) {
  TrustClockToken token;
  token.instant = march_first();
  for (std::size_t i = 0; i < token.nonce.size(); ++i) token.nonce[i] = static_cast<std::uint8_t>(i);
  auto text = trust_clock_signing_payload(token);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"instant":"2025-03-01T12:00:00.000000000Z","nonce":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"})");
}

}  // namespace
}  // namespace quorvel::ovex
