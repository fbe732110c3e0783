/*
 * Checks the hashing and text-encoding helpers against fixed vectors, against each other and
 * against OpenSSL. SipHash-1-3 is covered most closely: the one-buffer function is compared with
 * known values and with an OpenSSL MAC, which is itself first checked on a SipHash-2-4 vector, and
 * the word-by-word form is compared with the one-buffer function. SHA-256 is also run from several
 * threads at once, because its contexts are reused. The Base64 tests cover the padded and the
 * URL-safe form as well as strict refusal of malformed text.
 */
#include "common/hash.hpp"
#include "common/siphash_words.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qc = quorvel::common;

namespace {

// 00 01 02 ... (n-1): the message shape of the published SipHash vectors.
std::string counting_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i);
  return s;
}

// The key bytes are read in little-endian order, so byte 00 is the lowest byte of this half and
// byte 08 the lowest of the next.
constexpr std::uint64_t kSeqK0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kSeqK1 = 0x0f0e0d0c0b0a0908ULL;

struct Fnv1aCase {
  std::string input;
  std::uint64_t expected;
};

TEST(Fnv1a64, KnownVectors) {
  // Empty input gives the FNV offset basis unchanged, as no byte is folded in. The single NUL is
  // built with an explicit length, so it must hash differently from the empty string.
  const std::vector<Fnv1aCase> cases = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
      {std::string("\0", 1), 0xaf63bd4c8601b7dfULL},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::fnv1a64(c.input), c.expected) << "input size " << c.input.size();
}

struct SipCase {
  std::uint64_t k0, k1;
  std::string input;
  std::uint64_t expected;
};

// Each block-boundary shape: empty, partial block, 7 (largest tail), exactly
// one block, block plus tail.
TEST(SipHash13, KnownVectors) {
  // SipHash works on blocks of 8 bytes, so length 12 is one block with a tail of 4, and length 15
  // is one block with the largest tail, 7.
  const std::vector<SipCase> cases = {
      {0, 0, "", 0xd1fba762150c532cULL},
      {0, 0, "a", 0x407448d2b89b1813ULL},
      {0, 0, "abcdefg", 0x6db12aae9070f506ULL},
      {0, 0, "abcdefgh", 0x3f7b849c0b8e35eaULL},
      {0, 0, "hello, world", 0xd792fbf81ec197f9ULL},
      {0, 0, counting_bytes(15), 0xf30eb725bb91c9eaULL},
      {kSeqK0, kSeqK1, "", 0xabac0158050fc4dcULL},
      {kSeqK0, kSeqK1, "a", 0x1c2697ab786a6237ULL},
      {kSeqK0, kSeqK1, "abcdefg", 0x639b490caba831bbULL},
      {kSeqK0, kSeqK1, "abcdefgh", 0x12d8c08c2ee9e620ULL},
      {kSeqK0, kSeqK1, "hello, world", 0xc657a05e198bb2b6ULL},
      {kSeqK0, kSeqK1, counting_bytes(15), 0xd320d86d2a519956ULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qc::siphash13(c.k0, c.k1, c.input), c.expected) << "k0=" << c.k0 << " input size " << c.input.size();
}

// Words fed one at a time hash as their little-endian bytes in one buffer,
// for every count of words across a few keys (the empty message included).
TEST(SipHash13, WordsFedOneAtATimeEqualTheOneBufferHash) {
  const std::pair<std::uint64_t, std::uint64_t> keys[] = {{0, 0}, {kSeqK0, kSeqK1}, {~0ULL, 0x0123456789abcdefULL}};
  for (const auto& [k0, k1] : keys) {
    qc::SipHash13Words streamed(k0, k1);
    std::string buffer;
    for (std::uint64_t n = 0; n <= 33; ++n) {
      // finish() runs between the calls to add(), so it must leave the running state untouched. At
      // this point n words have been fed, starting with none.
      EXPECT_EQ(streamed.finish(), qc::siphash13(k0, k1, buffer)) << "k0=" << k0 << " words " << n;
      // The product wraps modulo 2^64 and the low four bits of n are mixed into the top, so the
      // words differ from step to step.
      const std::uint64_t word = 0x9e3779b97f4a7c15ULL * (n + 1) ^ (n << 60);
      streamed.add(word);
      // Appends the lowest byte first by shifting, which gives the same buffer whatever the byte
      // order of the host.
      for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<char>((word >> (8 * b)) & 0xff));
    }
  }
}

// OpenSSL's SipHash MAC with explicit round counts, as an independent oracle.
std::uint64_t openssl_siphash(unsigned c_rounds, unsigned d_rounds, std::uint64_t k0, std::uint64_t k1,
                              std::string_view msg) {
  unsigned char key[16];
  // Lays the key out as 16 bytes, k0 in the first eight and k1 in the last eight, each with its
  // lowest byte first.
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<unsigned char>(k0 >> (8 * i));
    key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // Asks for a 64-bit tag, since OpenSSL's SipHash gives 16 bytes by default. The parameters hold
  // pointers to this variable and to the round counts, so all of them must stay alive until
  // EVP_MAC_init has read them.
  size_t size = 8;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[8] = {};
  size_t out_len = 0;
  // The chain stops at the first step that fails; the result is kept in ok so that both handles
  // are freed before it is checked.
  const bool ok = EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1 &&
                  EVP_MAC_final(ctx, out, &out_len, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && out_len == 8);
  std::uint64_t v = 0;
  // Rebuilds the number from its little-endian bytes: out[7] is shifted in first and ends up
  // highest, out[0] lowest.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

TEST(SipHash13, OracleAgreesOnPublishedSipHash24Vector) {
  // Guards the oracle itself: the reference SipHash-2-4 vector for key
  // 00..0f and message 00..0e.
  EXPECT_EQ(openssl_siphash(2, 4, kSeqK0, kSeqK1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash13, MatchesOracleAcrossLengthsAndKeys) {
  const std::uint64_t keys[][2] = {{0, 0}, {kSeqK0, kSeqK1}, {0xfedcba9876543210ULL, 0x0123456789abcdefULL}};
  for (const auto& k : keys) {
    // Lengths 0 to 64 reach every tail size from 0 to 7 behind every count of full blocks from 0
    // to 7, and end on exactly 8 blocks.
    for (std::size_t len = 0; len <= 64; ++len) {
      std::string msg(len, '\0');
      // The first byte is 0xa5, and many others are above 0x7f too, so an implementation that
      // sign-extends char would give a different hash.
      for (std::size_t i = 0; i < len; ++i) msg[i] = static_cast<char>(0xa5 ^ (i * 37));
      // 1 and 3 are the compression and finalization rounds of SipHash-1-3.
      EXPECT_EQ(qc::siphash13(k[0], k[1], msg), openssl_siphash(1, 3, k[0], k[1], msg))
          << "k0=" << k[0] << " len=" << len;
    }
  }
}

TEST(SipHash13, KeyHalvesAreNotInterchangeable) {
  EXPECT_NE(qc::siphash13(1, 2, "x"), qc::siphash13(2, 1, "x"));
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(qc::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qc::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto raw = qc::sha256("abc");
  // The raw digest holds the bytes in the order of the hex text: "ba" comes first, and "ad" is the
  // last of 32.
  EXPECT_EQ(raw[0], 0xba);
  EXPECT_EQ(raw[31], 0xad);
}

// The digest context is reused per thread: a long input must leave nothing
// behind for the next, and threads must not share one.
TEST(Sha256, ReusedPerThreadContextsKeepEachDigestIndependent) {
  const std::string million(1'000'000, 'a');
  EXPECT_EQ(qc::sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Follows the long input on the same thread, so state left in the reused context would change
  // this digest.
  EXPECT_EQ(qc::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::vector<std::thread> threads;
  // Atomic because eight threads add to it; the workers just count mismatches, and the verdict
  // comes after the join.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread alternates between the two inputs, and neighbouring threads start on
        // opposite ones, so a shared context would soon mix them.
        const bool empty = (i + t) % 2 == 0;
        const std::string got = qc::sha256_hex(empty ? "" : "abc");
        if (got != (empty ? "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                          : "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  // A std::thread that is still joinable when destroyed ends the program, and the counter is final
  // only once all threads are done.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Hex, EncodeKeepsEveryByteAndLeadingZeros) {
  EXPECT_EQ(qc::hex_encode(""), "");
  // The length is given because the text starts with a NUL, which would otherwise end it at once.
  EXPECT_EQ(qc::hex_encode(std::string("\x00\x0f\xf0\xff\x7f", 5)), "000ff0ff7f");
  EXPECT_EQ(qc::hex16(0), "0000000000000000");
  // hex16 pads to 16 digits, so 0xab gets fourteen leading zeros.
  EXPECT_EQ(qc::hex16(0xab), "00000000000000ab");
  EXPECT_EQ(qc::hex16(0xfedcba9876543210ULL), "fedcba9876543210");
  EXPECT_EQ(qc::hex16(~std::uint64_t{0}), "ffffffffffffffff");
}

struct B64Case {
  std::string raw;
  std::string encoded;
};

// GoogleTest finds this by argument lookup when it prints a parameter. It shows the encoded form,
// as the raw bytes may hold NULs or other unprintable characters.
void PrintTo(const B64Case& c, std::ostream* os) { *os << '"' << c.encoded << '"'; }

class Base64Vectors : public ::testing::TestWithParam<B64Case> {};

TEST_P(Base64Vectors, EncodesAndDecodes) {
  const auto& c = GetParam();
  EXPECT_EQ(qc::base64_encode(c.raw), c.encoded);
  const auto decoded = qc::base64_decode(c.encoded);
  // Stops here on an empty result, since the next line dereferences it.
  ASSERT_TRUE(decoded.has_value()) << c.encoded;
  EXPECT_EQ(*decoded, c.raw);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648AndBinary, Base64Vectors,
                         ::testing::Values(B64Case{"", ""}, B64Case{"f", "Zg=="}, B64Case{"fo", "Zm8="},
                                           B64Case{"foo", "Zm9v"}, B64Case{"foob", "Zm9vYg=="},
                                           B64Case{"fooba", "Zm9vYmE="}, B64Case{"foobar", "Zm9vYmFy"},
                                           // Both high alphabet characters and NUL bytes.
                                           B64Case{std::string("\xfb\xff\xbf\x00", 4), "+/+/AA=="}));

TEST(Base64, EncodeToAppends) {
  std::string out = "prefix:";
  // Each call pads its own input and leaves what is already in the string alone, so the two
  // results simply follow each other.
  qc::base64_encode_to(out, "foo");
  qc::base64_encode_to(out, "f");
  EXPECT_EQ(out, "prefix:Zm9vZg==");
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 256, 255 and 254 leave remainders 1, 0 and 2 when divided by 3, which covers two padding
  // characters, none and one.
  for (std::size_t len : {all.size(), all.size() - 1, all.size() - 2}) {
    const std::string raw = all.substr(0, len);
    // An optional without a value compares unequal to the string, so a failed decode shows up as a
    // test failure, not a bad access.
    EXPECT_EQ(qc::base64_decode(qc::base64_encode(raw)), raw) << len;
  }
}

// RFC 4648's vectors in the URL-safe alphabet without padding; the last two
// carry both characters that differ from the standard alphabet.
TEST(Base64Url, EncodesRfc4648VectorsUnpadded) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62 and 63, which is why they give
  // "-_-_" here and "+/+/" in the standard alphabet.
  const B64Case cases[] = {{"", ""},
                           {"f", "Zg"},
                           {"fo", "Zm8"},
                           {"foo", "Zm9v"},
                           {"foob", "Zm9vYg"},
                           {"fooba", "Zm9vYmE"},
                           {"foobar", "Zm9vYmFy"},
                           {"\xfb\xff\xbf", "-_-_"},
                           {std::string("\xfb\xff\xbf\x00", 4), "-_-_AA"}};
  for (const B64Case& c : cases) EXPECT_EQ(qc::base64url_encode(c.raw), c.encoded) << c.encoded;
}

// Every length of a run over all byte values encodes as the standard form
// with '+' and '/' swapped and the padding dropped.
TEST(Base64Url, MatchesTheStandardFormAtEveryLength) {
  std::string all;
  // Counts down from 255, so even the short prefixes hold high bytes that need the two swapped
  // characters.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(255 - i));
  for (std::size_t len = 0; len <= all.size(); ++len) {
    const std::string raw = all.substr(0, len);
    std::string expected = qc::base64_encode(raw);
    while (!expected.empty() && expected.back() == '=') expected.pop_back();
    for (char& c : expected) c = c == '+' ? '-' : c == '/' ? '_' : c;
    ASSERT_EQ(qc::base64url_encode(raw), expected) << len;
  }
}

class Base64Rejects : public ::testing::TestWithParam<std::string> {};

// Decoding reports malformed text through an empty optional, with no partial result.
TEST_P(Base64Rejects, Malformed) { EXPECT_FALSE(qc::base64_decode(GetParam()).has_value()) << GetParam(); }

// One final byte leaves four spare bits and two final bytes leave two, and these must be zero.
// "Zg==" ends in 100000 and decodes to "f"; 'h' is 100001, so "Zh==" would carry a stray bit and
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Strict, Base64Rejects,
    ::testing::Values(
        // wrong length
        "Z", "Zg", "Zg=", "Zm9vY", "Zm9vYg=",
        // unpadded final quantum
        "Zm9vYg", "Zm8",
        // characters outside the alphabet (URL-safe, whitespace, NUL)
        "Zm9-", "Zm9_", "Zm9 ", "Zm9v\nYmFy", std::string("Zm9\0", 4), "Zm9v\xff\xff\xff\xff",
        // misplaced or excess padding
        "====", "Z===", "=Zm9", "Zg=a", "Zg==Zm9v", "Zm8=Zm8=", "Zm9vYg==Zg==",
        // non-zero bits after the last byte ("Zh==" would be "f" with junk)
        "Zh==", "Zm9=", "Zm+="));

TEST(KeyedTextHash, EachTableDrawsItsOwnKeyAndHashesBySipHash) {
  const auto a = qc::KeyedTextHash::random();
  const auto b = qc::KeyedTextHash::random();
  // Fails only if both halves agree, so two tables may share one half by chance.
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  // Catches a single random draw being used for both halves of the key.
  EXPECT_NE(a.k0, a.k1);
  for (std::string_view key : {"", "k", "a longer key than one SipHash block"}) {
    // The expected value is cast as well, so the comparison also holds where std::size_t is
    // narrower than 64 bits.
    EXPECT_EQ(a(key), static_cast<std::size_t>(qc::siphash13(a.k0, a.k1, key))) << key;
  }
  EXPECT_NE(a("k"), b("k"));
}

}  // namespace
