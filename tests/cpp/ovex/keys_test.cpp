/*
 * Checks Ed25519 signing and strict verification, the two hex decoders and the algorithm-token
 * registry against fixed inputs and exact results. Small helpers turn hex literals into byte
 * arrays or strings and push a signature's S out of range; the tests pass these to KeyPair,
 * VerifyingKey, verify_strict and verify_signer. Where an error text is checked it is mostly
 * compared whole, so rewording a message in the library fails here. The tests share no state, and
 * the threaded one fixes its keys and expected answers before it starts a thread.
 */
#include "ovex/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ovex/canonical.hpp"

namespace quorvel::ovex {
namespace {

// The caller fixes the length: exactly 2 * N digits are read and further ones are ignored. A
// literal that is too short makes substr or stoul throw, so a mistyped constant fails the test
// instead of leaving zero bytes at the end.
template <std::size_t N>
std::array<std::uint8_t, N> unhex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// Here the text fixes the length: "af82" gives the two bytes 0xaf 0x82, and "" gives the empty
// message of the first vector. The digits must come in pairs, since a lone last digit would be
// read as a byte of its own.
std::string unhex_text(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// S + L: the same scalar modulo L, in a non-canonical encoding.
Signature add_order_to_s(Signature sig) {
  // The order L with its lowest byte first, as S is stored in a signature; the final 0x10 is the
  // 2^252 bit. Byte i has the same weight in both numbers, so the addition can run upward from
  // index 0.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // R fills bytes 0 to 31 and S bytes 32 to 63, so only S changes. The sum is at most 255 + 255
    // + 1 = 511, which leaves a carry of 0 or 1 for the next byte.
    const unsigned s = sig.bytes[32 + i] + kOrder[i] + carry;
    sig.bytes[32 + i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  // No carry is lost at the top when the given S is below L: the sum is then below 2L, which is
  // less than 2^254 and fits the 32 bytes.
  return sig;
}

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
TEST(Ed25519Strict, Rfc8032Vectors) {
  struct Vector {
    std::string_view seed, public_key, message, signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
  for (const Vector& v : vectors) {
    auto pair = KeyPair::from_seed(unhex<32>(v.seed));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->public_key_hex(), v.public_key);
    const std::string message = unhex_text(v.message);
    auto sig = pair->sign(message);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->to_hex(), v.signature);
    // Ed25519 derives its nonce from the seed and the message, so a second signature over the same
    // message has to be byte for byte the same.
    EXPECT_EQ(pair->sign(message)->to_hex(), v.signature);  // deterministic
    auto parsed = Signature::from_hex(v.signature);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(verify_strict(*parsed, pair->public_key(), message));
    auto key = decode_public_key_hex(v.public_key);
    ASSERT_TRUE(key);
    EXPECT_TRUE(VerifyingKey::from_bytes(*key));
    // One byte more of message, or S + L, no longer verifies.
    auto tampered = verify_strict(*parsed, *key, message + "x");
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().message(), "signature verification failed: signature error: Verification equation was not satisfied");
    auto high = verify_strict(add_order_to_s(*parsed), *key, message);
    // S + L satisfies the same curve equation as S, so only the range check on S can refuse it.
    // The text below shows that this check, and not the equation, gave the verdict.
    ASSERT_FALSE(high);
    EXPECT_EQ(high.error().message(), "signature verification failed: signature error: Cannot use scalar with high-bit set");
  }
}

// Forgeries that a lenient verifier (OpenSSL 3.0 among them) accepts.
TEST(Ed25519Strict, SmallOrderAndNonCanonicalEncodingsNeverVerify) {
  const std::string eq = "signature verification failed: signature error: Verification equation was not satisfied";
  // The identity as key and R, S = 0: [0]B = R + [k]A holds for any message.
  PublicKey identity{};
  // A point is encoded as its y coordinate, lowest byte first, with the sign of x in the top bit.
  // The identity is x = 0, y = 1, hence a single 1 in the first byte.
  identity[0] = 1;
  Signature forged;
  forged.bytes[0] = 1;
  for (std::string_view msg : {"", "pay 100", "anything"}) {
    auto r = verify_strict(forged, identity, msg);
    ASSERT_FALSE(r) << msg;
    EXPECT_EQ(r.error().message(), eq);
  }
  // The identity key still decodes as a point; it never verifies.
  EXPECT_TRUE(VerifyingKey::from_bytes(identity));
  // A good signature under a valid key, with R replaced by a small-order
  // point (order 2: y = -1), or the key by its non-canonical twin y + p.
  auto pair = KeyPair::from_seed(unhex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(pair);
  auto sig = pair->sign("m");
  ASSERT_TRUE(sig);
  Signature small_r = *sig;
  // The field prime p is 2^255 - 19, whose lowest byte is 0xed, so 0xec followed by 0xff bytes and
  // 0x7f is p - 1, the canonical form of -1.
  const auto minus_one = unhex<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::copy(minus_one.begin(), minus_one.end(), small_r.bytes.begin());
  EXPECT_FALSE(verify_strict(small_r, pair->public_key(), "m"));
  // y = p + 1 encodes the identity a second time: no key has two encodings.
  const auto twin = unhex<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // 0xee in the lowest byte makes p + 1, which reduces to 1. The decoder has to compare y with p
  // before reducing it, or this key would pass as the identity.
  EXPECT_FALSE(VerifyingKey::from_bytes(twin));
  EXPECT_FALSE(verify_strict(forged, twin, "m"));
  // Points that do not decompress.
  for (std::string_view hex : {"0200000000000000000000000000000000000000000000000000000000000000",
                               "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    // The first text is y = 2, for which the curve has no x. The second is y = -1 with the sign
    // bit set: x is 0 there, and zero has no negative form.
    auto key = VerifyingKey::from_bytes(unhex<32>(hex));
    ASSERT_FALSE(key) << hex;
    EXPECT_EQ(key.error(), "signature error: Cannot decompress Edwards point");
  }
}

// Every refusal of strict verification, now that the point check only
// names a failure's cause: S at or past L; each of the eight small-order
// points as the key and as R; y at or past the field prime (either sign
// bit) as the key and as R. The key's own fault keeps its text where a
// record names it (verify_signer), and VerifyingKey still accepts a
// small-order key as a point.
TEST(Ed25519Strict, RefusalTable) {
  // Three texts cover the table. For a key that does not decode, verify_strict reports the plain
  // equation failure while verify_signer names the key, so each case below carries one expected
  // text for each function.
  const std::string eq = "signature verification failed: signature error: Verification equation was not satisfied";
  const std::string high = "signature verification failed: signature error: Cannot use scalar with high-bit set";
  const std::string bad_key = "signature verification failed: invalid signer key: signature error: Cannot decompress Edwards point";
  // Canonical encodings only. Where two entries differ just in the top bit of the last byte, such
  // as 05 and 85, they are the same y with the two signs of x.
  const std::string_view small_order[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
  };
  auto pair = KeyPair::from_seed(unhex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  ASSERT_TRUE(pair);
  const std::string message = "refusals";
  const Signature good = *pair->sign(message);
  const PublicKey honest = pair->public_key();
  // Keeps S of the good signature and replaces R, so the key and the range of S stay valid and
  // only R can cause the refusal.
  const auto with_r = [&](const PublicKey& r) {
    Signature sig = good;
    std::copy(r.begin(), r.end(), sig.bytes.begin());
    return sig;
  };
  // With S = 0 and a small-order point as both R and key, a verifier without the small-order rule
  // could find the equation satisfied for some messages. Strict verification has to refuse it
  // whatever the message is.
  const auto forged_for = [](const PublicKey& point) {
    Signature sig;  // R = the point, S = 0
    std::copy(point.begin(), point.end(), sig.bytes.begin());
    return sig;
  };
  struct Case {
    std::string name;
    PublicKey key;
    Signature signature;
    std::string verify_text, signer_text;
  };
  std::vector<Case> cases;
  // S = L, L + 1, S + L of the good signature, and all bits set.
  Signature s_is_l = good, s_past_l = good, s_max = good;
  const auto order = unhex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::copy(order.begin(), order.end(), s_is_l.bytes.begin() + 32);
  s_past_l = s_is_l;
  // The lowest byte of L is 0xed, so adding 1 gives 0xee without a carry and the other bytes can
  // stay as they are.
  s_past_l.bytes[32] += 1;
  std::fill(s_max.bytes.begin() + 32, s_max.bytes.end(), 0xff);
  for (const auto& [name, sig] : {std::pair{"S = L", s_is_l}, std::pair{"S = L + 1", s_past_l},
                                  std::pair{"S + L", add_order_to_s(good)}, std::pair{"S = 2^256 - 1", s_max}}) {
    // Both functions give the same text here, because the honest key decodes and verify_signer has
    // no key fault to name.
    cases.push_back({name, honest, sig, high, high});
  }
  for (std::string_view hex : small_order) {
    const PublicKey point = unhex<32>(hex);
    EXPECT_TRUE(VerifyingKey::from_bytes(point)) << hex;  // a point, of small order
    // Each point is tried three ways: as key with a matching forged signature, as key with a
    // genuine signature made for another key, and as R under the honest key. A check on only one
    // of A and R would let some of these reach the equation.
    cases.push_back({"small-order A " + std::string(hex), point, forged_for(point), eq, eq});
    cases.push_back({"small-order A, good signature " + std::string(hex), point, good, eq, eq});
    cases.push_back({"small-order R " + std::string(hex), honest, with_r(point), eq, eq});
  }
  // y = p + k for k = 0 .. 18 (the non-canonical twins of 0 .. 18), with
  // and without the sign bit.
  for (unsigned k = 0; k <= 18; ++k) {
    // k ends at 18 because 0xed + 18 = 0xff is the last value that fits the low byte. It is also
    // the last that exists: p + 19 is 2^255, which needs the bit reserved for the sign.
    for (const bool sign : {false, true}) {
      PublicKey y = unhex<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
      y[0] = static_cast<std::uint8_t>(0xed + k);
      // Turns the last byte from 0x7f into 0xff; the value of y stays the same.
      if (sign) y[31] |= 0x80;
      const std::string name = "y = p + " + std::to_string(k) + (sign ? ", sign set" : "");
      EXPECT_FALSE(VerifyingKey::from_bytes(y)) << name;
      // The one group where the two expected texts differ: the fault lies in the key, which
      // verify_signer names. A malformed R, two lines on, gets the equation text from both.
      cases.push_back({"non-canonical A " + name, y, forged_for(y), eq, bad_key});
      cases.push_back({"non-canonical A, good signature " + name, y, good, eq, bad_key});
      cases.push_back({"non-canonical R " + name, honest, with_r(y), eq, eq});
    }
  }
  // The table holds 4 cases for S, 8 * 3 for small-order points and 19 * 2 * 3 for y at or past p,
  // 142 together, and each goes through both functions.
  for (const Case& c : cases) {
    auto verdict = verify_strict(c.signature, c.key, message);
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_EQ(verdict.error().message(), c.verify_text) << c.name;
    auto signer = verify_signer(c.signature, c.key, message);
    ASSERT_FALSE(signer) << c.name;
    EXPECT_EQ(signer.error().message(), c.signer_text) << c.name;
  }
  // The untouched signature passes both functions, so the refusals above come from the changed
  // part and not from a bad key, message or signature.
  EXPECT_TRUE(verify_strict(good, honest, message));
  EXPECT_TRUE(verify_signer(good, honest, message));
}

// Point decoding shares the field's constants between threads; many
// threads decoding good and bad keys at once get the answers one thread gets.
TEST(VerifyingKeyDecoding, ConcurrentDecodingAgreesWithOneThread) {
  std::vector<PublicKey> keys;
  for (std::uint8_t i = 0; i < 16; ++i) {
    // Only the first seed byte varies, which is enough for 16 different key pairs. With the 16 raw
    // y values the list has 32 entries.
    common::ed25519::Seed seed{};
    seed[0] = i;
    keys.push_back(KeyPair::from_seed(seed)->public_key());
    PublicKey y{};
    y[0] = static_cast<std::uint8_t>(i + 2);  // y = 2..17: some on the curve, some not
    keys.push_back(y);
  }
  // Filled by this thread before the others start and only read afterwards, so the threads need no
  // lock on it or on the keys.
  std::vector<bool> expected;
  for (const auto& k : keys) expected.push_back(static_cast<bool>(VerifyingKey::from_bytes(k)));
  // Without at least one refused key the comparison would exercise only successful decoding.
  ASSERT_NE(std::count(expected.begin(), expected.end(), false), 0);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          // Eight threads make 20 rounds over 32 keys, 5120 decodings in all. Disagreements go
          // into an atomic counter that is read after the joins.
          if (static_cast<bool>(VerifyingKey::from_bytes(keys[i])) != expected[i]) ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The length is checked before any digit, and counted in bytes. A bad digit is reported at the
// start of its two-digit pair: the 'g' at index 3 of "aaag" is in the pair that starts at 2, so
// the text says position 2.
TEST(Signature, FromHex) {
  const std::string good(128, 'a');
  struct Case {
    std::string text;
    std::string_view error;  // empty: parses
  };
  const Case cases[] = {
      {good, ""},
      {std::string(128, 'F'), ""},
      {std::string(127, 'a'), "expected 128 hex chars, got 127"},
      {std::string(129, 'a'), "expected 128 hex chars, got 129"},
      {"", "expected 128 hex chars, got 0"},
      {"aag" + std::string(125, 'a'), "invalid hex at position 2: invalid digit found in string"},
      {"aaag" + std::string(124, 'a'), "invalid hex at position 2: invalid digit found in string"},
      {"+a" + std::string(126, 'a'), "invalid hex at position 0: invalid digit found in string"},
      {std::string(126, 'a') + "\xc3\xa9", "invalid hex at position 126: invalid digit found in string"},
      // A two-byte character counts two bytes of the length.
      {std::string(126, 'a') + "\xc3\xa9" + "a", "expected 128 hex chars, got 129"},
  };
  for (const Case& c : cases) {
    auto r = Signature::from_hex(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The accepted inputs repeat one letter, so the first character is enough to choose the
      // expected text; upper case comes back as lower case.
      EXPECT_EQ(r->to_hex(), std::string(128, c.text[0] == 'F' ? 'f' : 'a'));
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Unlike Signature::from_hex, this decoder looks at digits before the 32-byte length: "0g" is far
// too short, yet the text names 'g'. The position is that of the character itself, 1 and not 0. An
// odd count is reported on its own, and a byte outside ASCII is shown as the character with that
// code, so 0xc3 appears as the two UTF-8 bytes c3 83.
TEST(PublicKeyHex, Decode) {
  const std::string key = "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A";
  struct Case {
    std::string text;
    std::string_view error;  // empty: decodes
  };
  const Case cases[] = {
      {key, ""},
      {key.substr(0, 63), "signature verification failed: invalid public key hex: Odd number of digits"},
      {key.substr(0, 62), "signature verification failed: public key must be 32 bytes"},
      {key + "00", "signature verification failed: public key must be 32 bytes"},
      {"", "signature verification failed: public key must be 32 bytes"},
      {"zz" + key.substr(2), "signature verification failed: invalid public key hex: Invalid character 'z' at position 0"},
      {"0g", "signature verification failed: invalid public key hex: Invalid character 'g' at position 1"},
      {"0\n", "signature verification failed: invalid public key hex: Invalid character '\\n' at position 1"},
      {"\xc3\xa9", "signature verification failed: invalid public key hex: Invalid character '\xc3\x83' at position 0"},
  };
  for (const Case& c : cases) {
    auto r = decode_public_key_hex(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(canonical::encode_hex(*r), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    } else {
      ASSERT_FALSE(r) << c.text;
      // The kind stays the same for a wrong length and for a bad digit, so a caller can tell them
      // apart only by the text.
      EXPECT_EQ(r.error().kind(), OvexError::Kind::SignatureVerification);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(KeyPair, RandomPairsDifferAndSignForTheirKey) {
  auto a = KeyPair::generate();
  auto b = KeyPair::generate();
  // Both results are tested before either is dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key(), b->public_key());
  auto sig = a->sign("hello");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(verify_strict(*sig, a->verifying_key().bytes(), "hello"));
  // The same signature and message under the other pair's key: the signature is bound to the key
  // that made it.
  EXPECT_FALSE(verify_strict(*sig, b->public_key(), "hello"));
  EXPECT_EQ(a->verifying_key().to_hex(), a->public_key_hex());
}

// Tokens match byte for byte: another letter case or a trailing space makes "ovex-v1"
// unregistered. A reserved token is known but still refused, and the bare "ovex-v2" has a status
// of its own, apart from its two registered variants.
TEST(AlgorithmId, RegistryAndRefusals) {
  struct Case {
    std::string_view token;
    AlgorithmStatus status;
    std::string_view word;
  };
  const Case cases[] = {
      {"ovex-v1", AlgorithmStatus::Active, "active"},
      {"ovex-v1.1", AlgorithmStatus::Reserved, "reserved"},
      {"ovex-v2.ml-dsa", AlgorithmStatus::Reserved, "reserved"},
      {"ovex-v2.slh-dsa", AlgorithmStatus::Reserved, "reserved"},
      {"ovex-v2", AlgorithmStatus::ReservedUnregistered, "reserved-unregistered"},
      {"OVEX-V1", AlgorithmStatus::Unregistered, "unregistered"},
      {"ovex-v1 ", AlgorithmStatus::Unregistered, "unregistered"},
      {"", AlgorithmStatus::Unregistered, "unregistered"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlgorithmId::from_wire_str(c.token), c.status) << c.token;
    EXPECT_EQ(wire_word(c.status), c.word);
    EXPECT_EQ(static_cast<bool>(require_active(c.token)), c.status == AlgorithmStatus::Active) << c.token;
  }
  // Pins the number behind the last status, so inserting or reordering enumerators fails here.
  EXPECT_EQ(static_cast<int>(AlgorithmStatus::Unregistered), 3);
  EXPECT_EQ(require_active("ovex-v2").error().message(),
            "unsupported-algorithm: \"ovex-v2\" is reserved-unregistered; active tokens are [\"ovex-v1\"] (OVEX-08 v1.1 "
            "\u00a73.3)");
  EXPECT_EQ(require_active("a\"b\\").error().message(),
            "unsupported-algorithm: \"a\\\"b\\\\\" is unregistered; active tokens are [\"ovex-v1\"] (OVEX-08 v1.1 "
            "\u00a73.3)");
  EXPECT_EQ(AlgorithmIdError(AlgorithmIdError::InvalidShape{"int"}).message(),
            "alg_id must be a non-empty string, got int");
  EXPECT_EQ(DEFAULT_ALG_ID, ACTIVE_ALG_IDS[0]);
}

}  // namespace
}  // namespace quorvel::ovex
