// The security family's C++-only surface: its registration beside the
// identity family, the security TokenGenerationNode (refused by the
// registry, so reached through its factory), the Ed25519 key decoding and
// strict verification, the Argon2 PHC reader and its cost bounds, the
// threat detector's rate log, and the masking patterns on non-ASCII digits.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/register_all.hpp"
#include "nodes/security/argon2_phc.hpp"
#include "nodes/security/ed25519.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/security/text_patterns.hpp"
#include "node_runner.hpp"

namespace {

using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace core = quorvel::core;
namespace common = quorvel::common;
namespace sec = quorvel::nodes::security;
namespace ed = quorvel::nodes::security::ed25519;
namespace phc = quorvel::nodes::security::argon2_phc;

using Runner = quorvel::nodes::testing::NodeRunner;

// Holds the security family to exact results: which registration keeps a name, the wording of
// errors, token sizes and entropy, and which encodings and cost settings are refused. Nodes are
// built through a registry or a factory and run by a Runner, while the key, hash, rate and pattern
// code is called directly. Two hex helpers turn printed test vectors into the fixed-size arrays
// that the Ed25519 calls take. Each registry test fills its own registry, but the rate log is
// state that outlives one call, so its test compares against a count taken at the start.
std::string hex_to_bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The text may hold at most 2 * N hex digits, because the copy runs for the length of the text and
// not for N. With fewer digits the remaining bytes stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view hex) {
  const std::string b = hex_to_bytes(hex);
  std::array<std::uint8_t, N> out{};
  std::copy(b.begin(), b.end(), reinterpret_cast<char*>(out.data()));
  return out;
}

TEST(SecurityRegistration, IdentityTokenWinsAndElevenSecurityTypesRegister) {
  core::NodeRegistry registry;
  quorvel::nodes::register_all(registry);
  // Two families offer this name. The category "auth" read below shows that the identity family's
  // entry holds it after register_all.
  const auto* token = registry.get_metadata("TokenGenerationNode");
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->category, "auth");
  for (const char* type : {"EncryptionNode", "HashingNode", "CertificateNode", "InputSanitizationNode",
                           "OutputEncodingNode", "SecretRotationNode", "SignatureVerificationNode", "DataMaskingNode",
                           "ComplianceCheckNode", "ThreatDetectionNode", "BehaviorAnalysisNode"}) {
    const auto* m = registry.get_metadata(type);
    ASSERT_NE(m, nullptr) << type;
    EXPECT_EQ(m->category, "security") << type;
    // A configuration key the node does not know must not make creation fail.
    auto node = registry.create(type, ValueMap{{"unknown", Value(1)}});
    ASSERT_TRUE(node) << type;
    EXPECT_EQ((*node)->type_name(), type);
    // The registered input records carry neither a description nor a default.
    for (const auto& p : m->inputs) EXPECT_FALSE(p.description.has_value() || p.default_value.has_value()) << type;
  }
  // Argon2 runs on the family's blocking pool, so the hashing node waits.
  EXPECT_TRUE((*registry.create("HashingNode", {}))->suspends());
  EXPECT_FALSE((*registry.create("EncryptionNode", {}))->suspends());
  const auto* cert = registry.get_metadata("CertificateNode");
  EXPECT_EQ(cert->outputs.size(), 4u);
  // The record above lists four outputs while an instance reports eight, so one list cannot stand
  // in for the other.
  EXPECT_EQ((*registry.create("CertificateNode", {}))->output_params().size(), 8u);
}

TEST(SecurityRegistration, AnEarlierRegistrationOfANameStays) {
  core::NodeRegistry registry;
  auto first = sec::make_output_encoding_node_factory();
  // An unrelated factory under the name HashingNode, registered first.
  struct Renamed final : core::NodeFactory {
    // The wrapper owns the real factory and forwards creation to it, while presenting its own
    // metadata.
    std::unique_ptr<core::NodeFactory> inner;
    core::NodeMetadata meta;
    core::NodeResult create(ValueMap c) const override { return inner->create(std::move(c)); }
    const core::NodeMetadata& metadata() const override { return meta; }
  };
  auto renamed = std::make_unique<Renamed>();
  // The metadata has to be copied before first is moved into inner, since first is null after the
  // move.
  renamed->meta = first->metadata();
  renamed->meta.type_name = "HashingNode";
  renamed->inner = std::move(first);
  ASSERT_TRUE(registry.register_factory(std::move(renamed)));
  sec::register_security_nodes(registry);
  // The text belongs to the output encoding factory, which proves that the later HashingNode
  // registration did not replace the entry.
  EXPECT_EQ(registry.get_metadata("HashingNode")->description, "Output encoding for HTML, URL, Base64, Hex, and JSON");
  EXPECT_EQ(registry.size(), 12u);  // the other eleven, TokenGenerationNode included
}

// Without options the token has 32 hex characters at 4 bits each, which gives the 128 bits
// expected below.
TEST(SecurityTokenGeneration, FactoryGivesHexByDefaultAndBoundsLength) {
  auto node = sec::make_token_generation_node_factory()->create({});
  ASSERT_TRUE(node);
  Runner r;
  auto out = r.run(**node, {});
  ASSERT_TRUE(out) << out.error().to_string();
  const std::string token = out->get("token")->as_string()->str();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_DOUBLE_EQ(*out->get("entropy_bits")->as_float(), 128.0);

  // Expected entropy is the length times log2 of the alphabet size, except for uuid. The alphabet
  // lists the characters the token may contain.
  struct Case {
    ValueMap in;
    std::size_t len;
    double entropy;
    std::string_view alphabet;
  };
  // Hex gives 7 * 4 = 28 bits, so odd lengths work too; base64 gives 10 * 6 = 60, and 62 symbols
  // give 16 * log2(62), about 95.267. A uuid ignores the length 5 and has 36 characters, with 122
  // random bits because 6 of its 128 are fixed. The float 10.0 does not count as a length, so the
  // default 32 applies.
  const Case cases[] = {
      {{{"length", Value(7)}}, 7, 28.0, "0123456789abcdef"},
      {{{"length", Value(10)}, {"format", Value("base64")}}, 10, 60.0,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
      {{{"length", Value(16)}, {"format", Value("alphanumeric")}}, 16, 95.26714096619,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {{{"length", Value(5)}, {"format", Value("uuid")}}, 36, 122.0, "0123456789abcdef-"},
      {{{"length", Value(10.0)}}, 32, 128.0, "0123456789abcdef"},
  };
  for (const Case& c : cases) {
    auto o = r.run(**node, c.in);
    ASSERT_TRUE(o);
    const std::string t = o->get("token")->as_string()->str();
    EXPECT_EQ(t.size(), c.len);
    EXPECT_EQ(t.find_first_not_of(c.alphabet), std::string::npos) << t;
    EXPECT_NEAR(*o->get("entropy_bits")->as_float(), c.entropy, 1e-9);
  }
  // The length is checked even for uuid, which would not use it. The third value is 2^20 + 1.
  for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{1'048'577}, INT64_MAX}) {
    auto o = r.run(**node, {{"length", Value(bad)}, {"format", Value("uuid")}});
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind(), NodeError::Kind::InvalidInput);
    EXPECT_NE(o.error().to_string().find("'length'"), std::string::npos);
  }
  // The prefix comes on top of the length, 4 + 8 = 12 characters, and adds no entropy: 8 * 4 = 32
  // bits.
  auto prefixed = r.run(**node, {{"length", Value(8)}, {"prefix", Value("tok_")}});
  EXPECT_EQ(prefixed->get("token")->as_string()->view().substr(0, 4), "tok_");
  EXPECT_EQ(prefixed->get("token")->as_string()->size(), 12u);
  EXPECT_DOUBLE_EQ(*prefixed->get("entropy_bits")->as_float(), 32.0);
}

// Each input misses the required size by one byte, and the message names the expected size but not
// the actual one.
TEST(Ed25519Conversions, LengthsGiveTheirFixedErrors) {
  auto sk = ed::secret_key_array(std::string(31, 'x'));
  ASSERT_FALSE(sk);
  EXPECT_EQ(sk.error().to_string(), "invalid input 'key': expected 32-byte Ed25519 secret key, got invalid key length");
  auto pk = ed::public_key_array(std::string(33, 'x'));
  EXPECT_EQ(pk.error().to_string(), "invalid input 'key': expected 32-byte Ed25519 public key, got invalid key length");
  auto sig = ed::signature_array(std::string(63, 'x'));
  EXPECT_EQ(sig.error().to_string(),
            "invalid input 'signature': expected 64-byte Ed25519 signature, got invalid signature length");
  // A null pointer stands for an absent input and gets a different error from a signature of the
  // wrong length.
  EXPECT_EQ(ed::require_signature(nullptr).error().to_string(), "missing required input: signature");
}

TEST(Ed25519Decoding, RefusesNonCanonicalAndOffCurveEncodings) {
  struct Case {
    std::string_view hex;
    bool ok;
  };
  // Encodings are little-endian with the sign of x in the top bit of the last byte. As p is 2^255
  // - 19, its first byte is ed, so ee starts p + 1 and ec starts p - 1.
  const Case cases[] = {
      // RFC 8032 test 1 public key.
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      // y = 1 (the neutral point), canonical.
      {"0100000000000000000000000000000000000000000000000000000000000000", true},
      // y = p + 1: the same point as y = 1, encoded non-canonically.
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      // y = p - 1 with the sign bit: x = 0 cannot carry a sign.
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      // y = 2: no x on the curve.
      {"0200000000000000000000000000000000000000000000000000000000000000", false},
  };
  for (const Case& c : cases) {
    auto r = ed::decode_public_key(arr<32>(c.hex));
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.hex;
  }
  auto err = ed::public_key_error("x");
  EXPECT_EQ(err.to_string().find("invalid Ed25519 public key: "), err.to_string().find("invalid Ed25519"));
}

TEST(Ed25519Verify, SignatureWithSAtOrAboveTheOrderIsFalse) {
  // Ed25519 signing is deterministic, so this seed and the empty message must give the same 64
  // bytes on every run, and they can be compared with a fixed text.
  const auto seed = arr<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const auto pub = ed::public_key_of(seed);
  ASSERT_TRUE(pub);
  auto sig = ed::sign(seed, "");
  ASSERT_TRUE(sig);
  EXPECT_EQ(quorvel::nodes::security::hex_encode(std::string_view(reinterpret_cast<const char*>(sig->data()), 64)),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // The untouched signature must pass first, so that the refusal at the end can come from the
  // changed S alone.
  EXPECT_TRUE(ed::verify(*pub, *sig, ""));
  // S + L: the same scalar mod L, but not canonical.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0x10};
  auto malleated = *sig;
  // Adds the order to S, the last 32 bytes, in little-endian order with a carry; R stays as it is.
  // The first step is 0x5f + 0xed = 0x14c, which stores 0x4c and carries 1. S is below L, so the
  // sum is under 2^254 and nothing is carried out of the last byte.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned s = malleated[32 + i] + kOrder[i] + carry;
    malleated[32 + i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  EXPECT_FALSE(ed::verify(*pub, malleated, ""));
}

// The identity as key and as R with S = 0 satisfies the cofactorless
// equation for every message; OpenSSL 3.0 accepts it, the strict verifier
// does not.
TEST(Ed25519Verify, SmallOrderKeyForgeryIsFalse) {
  const auto identity = arr<32>("0100000000000000000000000000000000000000000000000000000000000000");
  // The neutral point decodes as a valid key, so the refusal below has to come from verify and not
  // from decoding.
  ASSERT_TRUE(ed::decode_public_key(identity));
  const auto forged = arr<64>(
      "0100000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000");
  // The message changes the hash factor, but any multiple of the neutral point is that point
  // again, so one forged signature would fit both messages.
  for (std::string_view msg : {"", "pay 100"}) EXPECT_FALSE(ed::verify(identity, forged, msg)) << msg;
}

TEST(Argon2Phc, ReaderAndBounds) {
  EXPECT_FALSE(phc::parse("not a phc string"));
  // The fields before it are well formed; the last one is not Base64, which is enough to fail the
  // parse.
  EXPECT_FALSE(phc::parse("$argon2id$v=19$m=8,t=1,p=1$c29tZXNhbHQ$!!!"));
  // A string that stops after the salt still parses. Verifying against it succeeds as a call and
  // answers false, which differs from the errors below.
  auto no_output = phc::parse("$argon2id$v=19$m=64,t=1,p=1$c29tZXNhbHQ");
  ASSERT_TRUE(no_output);
  auto v = phc::verify("pw", *no_output);
  ASSERT_TRUE(v);
  EXPECT_FALSE(*v);
  struct Case {
    std::string_view text;
    std::string_view fault;
  };
  // Each text parses and is refused by verify, which keeps the bounds out of the reader. Each row
  // has one value out of range, such as 262145 = 2^18 + 1. The parallelism row raises m to 1024
  // because Argon2 needs at least 8 units per lane, 8 * 17 = 136, and 64 would break that rule as
  // well.
  const Case cases[] = {
      {"$argon2id$v=19$m=262145,t=1,p=1$c29tZXNhbHQ$aGFzaGhhc2hoYXNo", "memory cost 262145"},
      {"$argon2id$v=19$m=64,t=11,p=1$c29tZXNhbHQ$aGFzaGhhc2hoYXNo", "time cost 11"},
      {"$argon2id$v=19$m=1024,t=1,p=17$c29tZXNhbHQ$aGFzaGhhc2hoYXNo", "parallelism 17"},
      {"$scrypt$v=19$m=64,t=1,p=1$c29tZXNhbHQ$aGFzaGhhc2hoYXNo", "unsupported algorithm"},
      {"$argon2id$v=18$m=64,t=1,p=1$c29tZXNhbHQ$aGFzaGhhc2hoYXNo", "unsupported version"},
  };
  for (const Case& c : cases) {
    auto parsed = phc::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto r = phc::verify("pw", *parsed);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << r.error();
  }
}

TEST(ThreatRateLog, IdleAddressesAreDroppedAndCountsKept) {
  const std::uint64_t t0 = 10'000'000'000ULL;
  // Other tests in the same process may have left addresses behind, so the checks are relative to
  // this count.
  const std::size_t before = sec::threat_rate_log_addresses();
  for (int i = 0; i < 5000; ++i) sec::threat_rate_log_record("idle-" + std::to_string(i), t0);
  EXPECT_GE(sec::threat_rate_log_addresses(), before + 5000);
  // A minute and more later, other addresses arrive: the idle ones go.
  for (int i = 0; i < 5000; ++i) sec::threat_rate_log_record("new-" + std::to_string(i), t0 + 61'000);
  // Without any removal the count would be exactly before + 10000. The test asks for fewer and
  // leaves open when and how many are dropped.
  EXPECT_LT(sec::threat_rate_log_addresses(), before + 5000 + 5000);
  // Counts follow the window exactly.
  EXPECT_EQ(sec::threat_rate_log_record("steady", t0), 1u);
  // The result includes the call just recorded. Time is passed in, so the test steps through the
  // 60'000 window without waiting.
  EXPECT_EQ(sec::threat_rate_log_record("steady", t0 + 30'000), 2u);
  EXPECT_EQ(sec::threat_rate_log_record("steady", t0 + 60'000), 3u);  // t0 equals the window start: kept
  // The window now starts at t0 + 1. That leaves the entries at 30'000, 60'000 and 60'001, so the
  // count stays 3 although one was added.
  EXPECT_EQ(sec::threat_rate_log_record("steady", t0 + 60'001), 3u);  // t0 now falls out
}

TEST(MaskingPatterns, UnicodeDigitsMatchAndAsciiTakesTheSamePath) {
  const auto& table = sec::masking_patterns();
  const auto& card = *table[0].pattern;
  // Arabic-Indic digits, four groups of four.
  const std::string arabic = "\u0664\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661";
  const auto m = card.find_all("card: " + arabic + ".");
  ASSERT_EQ(m.size(), 1u);
  // Offsets count bytes: "card: " takes 6. Each Arabic-Indic digit takes two bytes, so the match
  // is 16 * 2 + 3 = 35 bytes long and ends at 41, before the full stop.
  EXPECT_EQ(m[0].first, 6u);
  EXPECT_EQ(m[0].second, 6u + arabic.size());
  // A letter of another script touching the digits removes the boundary.
  EXPECT_TRUE(card.find_all("\u00e94111 1111 1111 1111").empty());
  EXPECT_EQ(card.find_all("x 4111 1111 1111 1111 y").size(), 1u);
  // Seventeen digits in a row must not match through their first or last sixteen.
  EXPECT_TRUE(card.find_all("41111111111111111").empty());
}

}  // namespace
