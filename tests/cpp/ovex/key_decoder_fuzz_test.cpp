// A fuzz target for the hex and key decoders of the trust protocol: any
// bytes as a signature text, a public-key text, a point and a signature to
// verify. Decoding succeeds exactly for well-formed input and round-trips
// to lowercase; nothing else verifies. In the test suite it runs a fixed
// corpus and seeded random inputs; for long runs build it with libFuzzer
// (-DQUORVEL_KEY_DECODER_LIBFUZZER, otherwise as canonical_fuzz_test.cpp says).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "ovex/canonical.hpp"
#include "ovex/keys.hpp"

namespace {

namespace ovex = quorvel::ovex;

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string check_key_input(std::string_view input) {
  auto sig = ovex::Signature::from_hex(input);
  const bool sig_ok = input.size() == 128 && all_hex(input);
  if (static_cast<bool>(sig) != sig_ok) return "Signature::from_hex accepted or refused the wrong text";
  if (sig && sig->to_hex() != lower(input)) return "signature text did not round-trip";
  auto key = ovex::decode_public_key_hex(input);
  const bool key_ok = input.size() == 64 && all_hex(input);
  if (static_cast<bool>(key) != key_ok) return "decode_public_key_hex accepted or refused the wrong text";
  if (key && ovex::canonical::encode_hex(*key) != lower(input)) return "key text did not round-trip";
  if (!key && key.error().kind() != ovex::OvexError::Kind::SignatureVerification) return "key error of another kind";
  // The raw bytes as a point, and as key + signature + message.
  if (input.size() >= 32) {
    ovex::PublicKey raw{};
    std::copy_n(input.begin(), 32, raw.begin());
    (void)ovex::VerifyingKey::from_bytes(raw);
    if (input.size() >= 96) {
      ovex::Signature s;
      std::copy_n(input.begin() + 32, 64, s.bytes.begin());
      if (ovex::verify_strict(s, raw, input.substr(96))) return "arbitrary bytes verified";
    }
  }
  return {};
}

}  // namespace

#ifdef QUORVEL_KEY_DECODER_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = check_key_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace {

TEST(KeyDecoderFuzz, CorpusAndRandomInputsDecodeExactlyTheWellFormed) {
  const std::string corpus[] = {
      "",
      std::string(64, 'A'),
      std::string(128, 'f'),
      std::string(63, '0') + "g",
      std::string(127, '0') + "\xff",
      std::string(128, ' '),
      std::string(96, '\0'),
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_key_input(input), "") << ::testing::PrintToString(input);

  std::mt19937 rng(8032);
  const std::string alphabet = "0123456789abcdefABCDEFg+- \xc3\xa9\x00";
  for (int i = 0; i < 3000; ++i) {
    const std::size_t lengths[] = {62, 63, 64, 65, 127, 128, 129, 96, 100};
    std::string input(rng() % 3 == 0 ? rng() % 200 : lengths[rng() % std::size(lengths)], '\0');
    for (char& c : input) {
      c = rng() % 16 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % (alphabet.size() - 4)];
    }
    ASSERT_EQ(check_key_input(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
