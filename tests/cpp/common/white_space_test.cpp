#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/white_space.hpp"

namespace quorvel::common {
namespace {

TEST(WhiteSpace, TrimTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},
      {"\xE3\x80\x80x\xE2\x80\xA8\xE1\x9A\x80", "x"},
      // Invalid or foreign bytes are text: a lone lead byte, a cut character,
      // a continuation byte, a character that only looks like white space.
      {"x \xC2", "x \xC2"},
      {"x\xE2\x80", "x\xE2\x80"},
      {"\x85 x", "\x85 x"},
      {"x\xE2\x80\xA7", "x\xE2\x80\xA7"},
      {" \xE2\x80\x8B ", "\xE2\x80\x8B"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(WhiteSpace, TrimAgreesWithTheSplitPieces) {
  // Random mixes of white space, text and stray bytes: the trimmed view runs
  // from the first piece's start to the last piece's end.
  const std::vector<std::string> atoms = {" ",    "\t",   "\xC2\xA0", "\xC2\x85", "\xE2\x80\x80", "\xE3\x80\x80",
                                          "a",    "\xC3\xA9", "\xC2", "\xE2\x80", "\x85", "\xA0", "\xE2"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < n; ++i) s += atoms[std::uniform_int_distribution<std::size_t>(0, atoms.size() - 1)(rng)];
    const auto pieces = split_white_space(s);
    const std::string_view expect =
        pieces.empty() ? std::string_view{}
                       : std::string_view(s).substr(static_cast<std::size_t>(pieces.front().data() - s.data()),
                                                    static_cast<std::size_t>(pieces.back().data() +
                                                                             pieces.back().size() - pieces.front().data()));
    ASSERT_EQ(trim_white_space(s), expect) << "input bytes: " << s;
  }
}

}  // namespace
}  // namespace quorvel::common
