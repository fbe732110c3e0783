#include "common/glob_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvel::common::GlobOptions;
using quorvel::common::GlobPattern;

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

// A failed ASSERT returns from this helper only, so the remaining rows are skipped while the
// calling test goes on. ASSERT also requires the helper to return void.
void expect_cases(const std::vector<Case>& cases, GlobOptions options) {
  for (const Case& c : cases) {
    const auto g = GlobPattern::compile(c.pattern, options);
    ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " against " << c.text;
  }
}

TEST(GlobPatternFull, MatchesKeysWithEveryRule) {
  expect_cases({{"user.*", "user.profile.email", true},
                {"user.*", "user", false},
                {"**", "", true},
                {"**", "a/b.c", true},
                {"user.**", "user.x.y", true},  // a double star after a dot is one star
                {"user.{name,mail}", "user.mail", true},
                {"user.{name,mail}", "user.phone", false},
                {"{a,}x", "x", true},
                {"{a*,b}*c", "aZZc", true},
                {"{a,b*}*", "bq", true},
                {"x\\*", "x*", true},
                {"x\\*", "xy", false},
                {"[\\]]", "]", true},
                {"[^a]", "b", true},
                {"[^a]", "a", false},
                {"[!a]", "a", false},
                {"\\{a,b\\}", "{a,b}", true},
                {"**/x", "x", true},
                {"**/x", "a/b/x", true},
                {"a/**/b", "a/b", true},
                {"a/**/b", "a/q/r/b", true},
                {"a/**/b", "ab", false},
                {"a/**", "a", false},
                {"a/**", "a/", true},
                {"a?c", "abc", true},
                {"A*", "a", false}},
               GlobOptions::full());
}

TEST(GlobPatternPlain, KeepsBracesBackslashesAndCaretLiteral) {
  expect_cases({{"{a,b}", "{a,b}", true},
                {"{a,b}", "a", false},
                {"a\\b", "a\\b", true},
                {"[^a]", "^", true},
                {"[^a]", "b", false},
                {"**/x", "x", false},
                {"}", "}", true}},
               GlobOptions{});
}

TEST(GlobPatternFull, RefusesMalformedPatterns) {
  // In order: two unclosed classes, a reversed range, an unclosed brace, a stray closing brace,
  // nested braces and a backslash with nothing to escape.
  for (const char* bad : {"[abc", "x[", "[z-a]", "{a,b", "a}", "{a,{b}}", "ab\\"}) {
    EXPECT_FALSE(GlobPattern::compile(bad, GlobOptions::full()).ok()) << bad;
  }
  // Without the options the same braces and backslash are plain characters.
  for (const char* fine : {"{a,b", "a}", "ab\\"}) EXPECT_TRUE(GlobPattern::compile(fine).ok()) << fine;
}

TEST(GlobPatternFull, ManyStarsAndAlternativesStayPolynomial) {
  // A backtracking matcher explores an exponential number of splits here.
  const auto g = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*{a,b}*a*a*b", GlobOptions::full());
  ASSERT_TRUE(g.ok());
  // The pattern must end in 'b', so this run of 'a' can be refused only after its whole length has
  // been considered.
  const std::string long_key(20000, 'a');
  EXPECT_FALSE(g->matches(long_key));
  EXPECT_TRUE(g->matches(long_key + "b"));
}

TEST(GlobPatternFull, LongEpsilonChainsCompileAndMatch) {
  // Many empty-able alternatives in a row: the closure walks a chain as
  // long as the pattern without recursing.
  std::string pattern;
  // Each group matches "a" or nothing: the empty text takes the empty branch 50000 times, and
  // "aaa" takes it in all but three groups.
  for (int i = 0; i < 50000; ++i) pattern += "{a,}";
  const auto g = GlobPattern::compile(pattern, GlobOptions::full());
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g->matches(""));
  EXPECT_TRUE(g->matches("aaa"));
  EXPECT_FALSE(g->matches("b"));
}

}  // namespace
