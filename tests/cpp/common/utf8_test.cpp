/*
 * Holds a UTF-8 check, an encoder, a fault finder and a lossy converter to tables of byte strings
 * at the edges of the encoding. The functions are also held to one another: what the encoder
 * writes must pass the check, and the fault finder must report nothing exactly where the check
 * accepts the bytes. Inputs and results are mostly written as hex escapes, so the bytes under test
 * can be read straight from the table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/utf8.hpp"

namespace quorvel::common {
namespace {

TEST(Utf8, BoundariesOfWellFormedText) {
  // Each row sits at an edge the check must draw exactly.
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},                // overlong two-byte
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\xBF", false},            // overlong three-byte
      {"\xED\x9F\xBF", true},             // U+D7FF
      {"\xED\xA0\x80", false},            // a surrogate
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x8F\xBF\xBF", false},        // overlong four-byte
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"a\xE2\x82", false},               // cut at the end
      {"\xE2\x28\xA1", false},            // a bad continuation byte
      {"\x80", false},
      {std::string("a\0b", 3), true},
  };
  // PrintToString escapes the bytes, so a failing row with a NUL or a stray byte still prints
  // legibly.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, AppendWritesTheShortestFormAtEachLengthEdge) {
  const struct {
    std::uint32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F6A8, "\xF0\x9F\x9A\xA8"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the encoder appends and leaves what was there
    // alone.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << c.cp;
    EXPECT_TRUE(is_valid_utf8(out)) << std::hex << c.cp;
  }
}

// The length counts the bytes that could still have begun a character: E2 82 before `x` gives 2,
// but E0 80 gives 1, since 80 cannot follow E0. Text that ends inside a so far good sequence is
// called incomplete instead and carries no length.
TEST(Utf8, FirstFaultNamesWhereAndHowLong) {
  struct Case {
    std::string_view bytes;
    const char* described;  // null: well-formed
  };
  const Case cases[] = {
      {"plain \xc3\xa9", nullptr},
      {"\xc3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"a\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"\xc2", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    const std::optional<Utf8Fault> fault = first_utf8_fault(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.described == nullptr);
    if (c.described == nullptr) {
      EXPECT_FALSE(fault.has_value());
    } else {
      // Stops the test here, because the next line dereferences the optional.
      ASSERT_TRUE(fault.has_value()) << c.described;
      EXPECT_EQ(describe_utf8_fault(*fault), c.described);
    }
  }
}

TEST(Utf8, LossyTextReplacesEachFaultOnce) {
  // Some literals are split before a `b`, because a hex escape takes in every hex digit that
  // follows it.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3\xA9\xE2\x82", "\xC3\xA9\xEF\xBF\xBD"},  // a cut sequence at the end
      {"\xF0\x9F\x98\x80\xC0\xAF", "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

}  // namespace
}  // namespace quorvel::common
