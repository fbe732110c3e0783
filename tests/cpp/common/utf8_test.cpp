#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace quorvel::common
