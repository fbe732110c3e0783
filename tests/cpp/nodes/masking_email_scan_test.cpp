// The e-mail scanner of the masking table: the same matches as the
// expression on ICU's engine (the oracle: TextPattern without a scanner),
// over random text mixing address bytes with characters that decide ICU's
// \b (letters and digits of other scripts, combining marks, format
// characters), and work that stays linear on the inputs that made the
// backtracking engine quadratic.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nodes/security/text_patterns.hpp"

namespace {

namespace sec = quorvel::nodes::security;

std::string show(const sec::Matches& m) {
  std::string out;
  for (const auto& [b, e] : m) out += "[" + std::to_string(b) + "," + std::to_string(e) + ")";
  return out;
}

TEST(EmailScan, SameMatchesAsTheBacktrackingEngine) {
  const sec::TextPattern oracle(sec::kEmailExpression);
  // Address bytes, often, and the characters that decide ICU's \b.
  const std::vector<std::string> address = {"a", "Z", "q", "0", "9", ".", "_", "%", "+", "-", "@", "co", "m",
                                            ".de", "x@y", "@b.cd", ".org"};
  const std::vector<std::string> others = {
      " ", "#", ",",
      "\u00e9",      // é, a letter
      "\u0301",      // combining acute: skipped by \b
      "\u200d",      // zero-width joiner: a format character, and in the word set
      "\u200b",      // zero-width space: a format character
      "\u00ad",      // soft hyphen: a format character
      "\u0663",      // Arabic-Indic three: a decimal digit
      "\u203f",      // undertie: connector punctuation
      "\u0436",      // Cyrillic zhe
      "\u4e2d",      // a Han ideograph
      "\U0001F600",  // an emoji: no word character
      "\u00a0",      // no-break space
      "\u2160",      // Roman numeral one: a letter number, alphabetic
  };
  std::mt19937 rng(20261219);
  auto piece = [&] {
    const auto& from = std::uniform_int_distribution<int>(0, 9)(rng) < 6 ? address : others;
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::uniform_int_distribution<int> length(0, 16);
  int non_ascii = 0;
  int matched = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += piece();
    if (round % 2 == 0) {
      // Half of them hold a whole address with random neighbours.
      std::string around;
      for (int n = length(rng) % 4; n > 0; --n) around += piece();
      text = around + "ab.c@ex.com" + text;
    }
    if (!sec::is_ascii(text)) ++non_ascii;
    const sec::Matches want = oracle.find_all(text);
    if (!want.empty() && !sec::is_ascii(text)) ++matched;
    const sec::Matches got = sec::find_email_addresses(text);
    ASSERT_EQ(show(got), show(want)) << text;
  }
  EXPECT_GT(non_ascii, 25000);  // the oracle ran on ICU for most of them
  EXPECT_GT(matched, 5000);     // and found addresses in many of those
}

TEST(EmailScan, PlainCases) {
  const struct {
    std::string text;
    std::string matches;
  } cases[] = {
      {"mail a.b@ex.com now", "[5,15)"},
      {"\u00e9a@ex.com", ""},                    // é before the local part: no boundary
      {"\u00e9.a@ex.com", "[2,11)"},             // "." starts after a word character
      {"a@ex.com\u00e9", ""},                    // é after the letters: no boundary
      {"a@ex.com\u0301 x", ""},                  // a combining mark is never a boundary
      {"a@ex.co.uk\u00e9 b@x.org", "[0,7)[13,20)"},  // the last dot fails at é, the one before fits
      {"a@b.c.de\u00e9", ""},
      {"x@y.zz.q1 ", "[0,6)"},                   // the last dot fails (a digit ends the letters), the first fits
      {"@ex.com a@@b.com \u00e9", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(sec::find_email_addresses(c.text)), c.matches) << c.text;
}

TEST(EmailScan, WorkIsLinearWhereBacktrackingWasQuadratic) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::size_t n = 1 << 17;
  const std::string shapes[] = {
      repeat("a.", n) + "\u00e9@",             // a long local part, then no address
      repeat("1-", n) + "\u00e9@",
      repeat("ab", n) + "@" + repeat("x.", n) + "\u00e9",  // a long domain whose every dot fails
      repeat("a@", n) + "\u00e9",              // an "@" after every local part
      repeat("a@b.cc\u00e9", n / 4),           // near-addresses, each refused at its end
      repeat("\u0301", n) + "a@b.cc",          // \b looking back over combining marks
      repeat("a.b@c.de ", n / 4) + "\u00e9",   // many matches
  };
  for (const std::string& text : shapes) {
    std::size_t work = 0;
    sec::find_email_addresses(text, &work);
    EXPECT_LE(work, 4 * text.size()) << text.substr(0, 40);
  }
  // The many-matches shape finds every address.
  std::string many = repeat("a.b@c.de ", 1000) + "\u00e9";
  EXPECT_EQ(sec::find_email_addresses(many).size(), 1000u);
}

}  // namespace
