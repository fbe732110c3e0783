// A fuzz target for canonical JSON over JSON text: whatever the text,
// reading it either fails with a Serialization error or gives a value
// whose canonical text is pure printable ASCII and is a fixed point
// (re-read and re-canonicalised it is byte-identical). In the test suite
// it runs a fixed corpus and seeded random inputs; for long runs build it
// with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_CANONICAL_LIBFUZZER -Isrc
//     tests/cpp/ovex/canonical_fuzz_test.cpp src/ovex/*.cpp src/core/value/*.cpp src/common/*.cpp ...
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "ovex/canonical.hpp"

namespace {

using quorvel::ovex::OvexError;
namespace canonical = quorvel::ovex::canonical;

// What is wrong with how `input` is handled, or an empty text.
std::string check_canonical_input(std::string_view input) {
  auto value = canonical::parse_json(input);
  if (!value) {
    return value.error().kind() == OvexError::Kind::Serialization ? "" : "reading failed with another kind";
  }
  auto text = canonical::canonicalize(*value);
  if (!text) return "a value read from JSON text did not canonicalise: " + text.error().message();
  for (const char c : *text) {
    if (c < 0x20 || c > 0x7E) return "canonical text holds a byte outside 0x20-0x7E";
  }
  auto again = canonical::parse_json(*text);
  if (!again) return "canonical text did not read back: " + again.error().message();
  if (!(*again == *value)) return "canonical text read back as another value";
  auto text2 = canonical::canonicalize(*again);
  if (!text2 || *text2 != *text) return "canonical text is not a fixed point";
  // The digest bounds never fail on anything but a resource.
  if (auto b = canonical::check_digest_bounds(*value); !b && b.error().kind() != OvexError::Kind::ResourceLimitExceeded) {
    return "digest bounds failed with another kind";
  }
  return {};
}

}  // namespace

#ifdef QUORVEL_CANONICAL_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = check_canonical_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "support/random_json.hpp"

namespace {

// A random JSON text made mostly of what matters to the grammar and to
// the canonical form: nesting, escapes, non-ASCII text, number shapes.
constexpr const char* kNumbers[] = {"0",
                                    "-0",
                                    "1",
                                    "-1",
                                    "1.0",
                                    "1e16",
                                    "1E-6",
                                    "0.00001",
                                    "123456789.125",
                                    "18446744073709551615",
                                    "18446744073709551616",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "1e308",
                                    "1e-320",
                                    "2.5e-7",
                                    "-0.0",
                                    "1e400"};
constexpr const char* kStrings[] = {"\"\"",
                                    "\"a\"",
                                    "\"\\u00e9\"",
                                    "\"\\ud83d\\ude00\"",
                                    "\"\xc3\xa9\"",
                                    "\"\xf0\x9f\x98\x80\"",
                                    "\"\\t\\n\\\\\\\"/\"",
                                    "\"\\u0000\"",
                                    "\"\xef\xbf\xbf\"",
                                    "\"\\udc00\"",
                                    "\"\xff\""};
const quorvel::testing::RandomJsonAlphabet kAlphabet{kNumbers, kStrings, {}, 6, 5};

TEST(CanonicalFuzz, CorpusAndRandomInputsReachAFixedPoint) {
  const std::string corpus[] = {
      "",
      "{}",
      R"({"b":1,"a":[true,null]})",
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
      std::string(200, '{'),
      "[1e16,1e-6,0.1,-0.0,5e-324,1.7976931348623157e308]",
      "\"\\ud83d\"",
      std::string("\"\0\"", 3),
      "[\"\xed\xa0\x80\"]",
      "{\"a\":1,\"a\":{\"a\":[]}}",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_canonical_input(input), "") << ::testing::PrintToString(input);

  std::mt19937 rng(191);
  for (int i = 0; i < 3000; ++i) {
    std::string input = quorvel::testing::random_json(rng, kAlphabet);
    quorvel::testing::damage_now_and_then(rng, input);
    ASSERT_EQ(check_canonical_input(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
