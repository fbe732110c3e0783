#include "common/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel::common {
namespace {

TEST(Ascii, CaseFoldingTouchesOnlyAsciiLetters) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", "CONTENT-LENGTH"},
      {"", "", ""},
      {"@[`{", "@[`{", "@[`{"},                           // the bytes just outside A-Z and a-z
      {"\xC3\x84rger", "\xC3\x84rger", "\xC3\x84RGER"},  // UTF-8 passes through
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
  static_assert(to_lower('Z') == 'z' && to_upper('a') == 'A' && to_lower('\xC4') == '\xC4');
}

TEST(Ascii, IequalsAndPrefix) {
  EXPECT_TRUE(iequals("Transfer-Encoding", "transfer-encoding"));
  EXPECT_FALSE(iequals("abc", "abcd"));
  EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));  // no Unicode folding
  EXPECT_TRUE(istarts_with("Bearer token", "bearer "));
  EXPECT_FALSE(istarts_with("Bear", "bearer"));
}

TEST(Ascii, HexDigit) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hex_digit(digits[i]), values[i]) << digits[i];
  for (char c : std::string_view("gG/:@`\x80\xFF ", 10)) EXPECT_EQ(hex_digit(c), -1) << int(c);
}

TEST(Ascii, TrimOfASet) {
  EXPECT_EQ(trim("  \tvalue \r\n"), "value");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("..a.b..", "."), "a.b");
  EXPECT_EQ(trim("\nkeep\n", " \t"), "\nkeep\n");
}

}  // namespace
}  // namespace quorvel::common
