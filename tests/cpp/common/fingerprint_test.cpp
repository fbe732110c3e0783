#include "common/fingerprint.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quorvel::common::log_safety {
namespace {

TEST(Fingerprint, FourByteBlake2bInLowerHex) {
  EXPECT_EQ(fingerprint(""), "00000000");
  // BLAKE2b with a 4-byte digest (RFC 7693); not the prefix of BLAKE2b-512
  // of "abc", which starts ba80a53f.
  EXPECT_EQ(fingerprint("abc"), "63906248");
  EXPECT_NE(fingerprint("abd"), fingerprint("abc"));
  // More than one 128-byte block.
  const std::string long_value(300, 'x');
  EXPECT_EQ(fingerprint(long_value), fingerprint(long_value));
  EXPECT_EQ(fingerprint(long_value).size(), 8u);
  EXPECT_NE(fingerprint(long_value), fingerprint(std::string(299, 'x')));
}

std::string unsafe_form(const std::string& text) {
  return "<unsafe:len=" + std::to_string(text.size()) + "+fp=" + fingerprint(text) + ">";
}

TEST(LogSafe, PrintsHarmlessTextAndHidesTheRest) {
  struct Case {
    std::string text;
    bool safe;
  };
  const Case cases[] = {
      {"", true},
      {"node-42", true},
      {"Grüße Ωmega", true},
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"del\x7f", false},
      {"next\xC2\x85line", false},          // U+0085
      {"rtl\xE2\x80\xAEoverride", false},   // U+202E
      {"line\xE2\x80\xA8sep", false},       // U+2028
      {"iso\xE2\x81\xA6late", false},       // U+2066
      {"broken\xC3", false},                // not UTF-8
  };
  for (const Case& c : cases) {
    const std::string shown = LogSafe(c.text).str();
    EXPECT_EQ(shown, c.safe ? c.text : unsafe_form(c.text)) << c.text;
  }
  // The length counts bytes, not characters.
  const std::string umlauts = "\xC3\xA4\xC3\xB6\n";
  EXPECT_EQ(LogSafe(umlauts).str(), "<unsafe:len=5+fp=" + fingerprint(umlauts) + ">");
  std::ostringstream os;
  os << LogSafe("ok");
  EXPECT_EQ(os.str(), "ok");
}

}  // namespace
}  // namespace quorvel::common::log_safety
