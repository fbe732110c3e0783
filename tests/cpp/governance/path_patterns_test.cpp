/*
 * Pins the glob matcher used for paths and the check that refuses policy entries which could never
 * fire. A table gives the verdict for each rule, long inputs bound the cost, and seeded random
 * pairs are run through both the matcher and a small recursive reference. The later helpers build
 * an envelope from three lists and turn the check's result into text, so the last test can compare
 * refusals word for word.
 */
#include "governance/engine/path_patterns.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel::governance {
namespace {

using namespace ovex::envelope;

TEST(PathPatterns, TheRuleOfEachPiece) {
  struct Case {
    std::string pattern, path;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"docs/*", "docs/a", true},       {"docs/*", "docs/a/b", false}, {"docs/*", "docs", false},
           {"docs/**", "docs/a/b", true},    {"docs/**", "docs/", true},    {"**/*.md", "a.md", true},
           {"**/*.md", "x/y/a.md", true},    {"**/*.md", "x/y/a.txt", false}, {"*", "", true},
           {"*", "a/b", false},              {"a/**/", "a/", true},         {"a/**/", "a/x/y", true},
           {"?", "?", true},                 {"?", "a", false},             {"[ab]", "a", false},
           {"a/**/b", "a/b", true},          {"a/**/b", "a/x/y/b", true},   {"a/**/b", "a/xb", true},
           {"a/**/b", "a/x/c", false},       {"**", "", true},              {"**/*", "any/thing", true},
           {"Docs", "docs", false},          {"é*", "éa", true},            {"*é", "aé", true},
           {"a", "ab", false},
       }) {
    EXPECT_EQ(path_pattern_matches(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
  }
}

TEST(PathPatterns, BacktrackingHeavyPatternsFinish) {
  // Exponential for a backtracking matcher; one pass here.
  const std::string path(5000, 'a');
  // The path has no `b`, so a backtracking matcher would try every placement of the eight `a`
  // pieces before giving up.
  EXPECT_FALSE(path_pattern_matches("**a**a**a**a**a**a**a**a**b", path));
  EXPECT_TRUE(path_pattern_matches("**a**a**a**a**a**a**a**a**", path));
  EXPECT_FALSE(path_pattern_matches("*a*a*a*a*a*a*a*a*a*a*b", path));
}

// The rule as written: shortest runs first, with backtracking.
bool reference_match(std::string_view p, std::string_view s) {
  // A used-up pattern matches only a used-up path, which is why `a` does not match `ab`.
  if (p.empty()) return s.empty();
  if (p.starts_with("**")) {
    std::string_view rest = p.substr(2);
    if (rest.starts_with("/")) rest.remove_prefix(1);
    // The bound is inclusive so that the run can take the whole path; `**` against an empty path
    // succeeds at k = 0.
    for (std::size_t k = 0; k <= s.size(); ++k) {
      if (reference_match(rest, s.substr(k))) return true;
    }
    return false;
  }
  if (p[0] == '*') {
    for (std::size_t k = 0; k <= s.size(); ++k) {
      // A run of length k ends with s[k - 1], so the loop stops once that is a slash. For `*`
      // against `a/b`, lengths 0 and 1 are tried and length 2 is refused.
      if (k > 0 && s[k - 1] == '/') break;
      if (reference_match(p.substr(1), s.substr(k))) return true;
    }
    return false;
  }
  return !s.empty() && s[0] == p[0] && reference_match(p.substr(1), s.substr(1));
}

TEST(PathPatterns, AgreesWithTheBacktrackingRuleOnRandomInputs) {
  std::mt19937 g(7);
  // The star must stay last: drawing indexes 0 to 2 then gives text without stars, and 0 to 3
  // gives patterns.
  const std::string alphabet = "ab/*";
  auto text = [&](std::size_t max, bool stars) {
    std::string out;
    const std::size_t len = std::uniform_int_distribution<std::size_t>(0, max)(g);
    for (std::size_t i = 0; i < len; ++i) {
      out += alphabet[std::uniform_int_distribution<std::size_t>(0, stars ? 3 : 2)(g)];
    }
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    // The short maximum lengths keep the exponential reference cheap over 20000 rounds.
    const std::string pattern = text(7, true), path = text(9, false);
    // The reference accepts any path for these two, since the run may reach the end; the table
    // above has a case for each instead.
    if (pattern == "**" || pattern == "**/*") continue;
    ASSERT_EQ(path_pattern_matches(pattern, path), reference_match(pattern, path)) << pattern << " ~ " << path;
  }
}

ConstraintEnvelope with_lists(std::vector<std::string> denied_sources, std::vector<std::string> denied_ops,
                              std::vector<std::string> approvals) {
  ConstraintEnvelope e;
  // Both aggregates are filled by position, so a field added or moved in either type changes which
  // list lands where.
  e.dimensions.data_access = DataAccessConstraints{{}, PiiHandling::Forbidden, {}, std::move(denied_sources), {}};
  e.dimensions.operational = OperationalConstraints{{}, std::move(denied_ops), {}, std::nullopt, std::move(approvals)};
  return e;
}

std::string inert(const ConstraintEnvelope& e) {
  auto r = check_inert_entries(e);
  return r ? "" : r.error().message();
}

TEST(InertEntries, DeadLettersAreRefusedFirstProblemOnly) {
  // `%61` is the escape for `a`, so the suggested spelling is the same entry decoded.
  EXPECT_EQ(inert(with_lists({}, {"GET /%61dmin"}, {})),
            "governance: unusable denied_operations entry: `GET /%61dmin` cannot match the action descriptor "
            "(contains a percent-escape, but the action descriptor carries the DECODED path); it would be accepted "
            "but never fire as written. The descriptor is `\"<METHOD> <decoded-path>\"` — declare the DECODED "
            "spelling, e.g. `GET /admin` rather than `GET /%61dmin`");
  EXPECT_EQ(inert(with_lists({}, {"GET /admin"}, {})), "");
  // U+2028, the Unicode line separator, is refused with the same wording as a newline or a tab.
  for (const std::string& entry : {std::string("POST /a\n"), std::string("POST /a\u2028"), std::string("a\tb")}) {
    EXPECT_NE(inert(with_lists({}, {}, {entry})).find("unusable require_approval_for entry"), std::string::npos);
    EXPECT_NE(inert(with_lists({}, {}, {entry})).find("contains a control character"), std::string::npos);
  }
  // The entry's value is `Reports\Q1\`; backslashes, even a trailing one, do not make a source
  // unusable.
  EXPECT_EQ(inert(with_lists({"Reports\\Q1\\"}, {}, {})), "");
  EXPECT_NE(inert(with_lists({"a/../b"}, {}, {})).find("(contains a '..' path segment)"), std::string::npos);
  EXPECT_NE(inert(with_lists({""}, {}, {})).find("inert deny entry: `` can never match any declared data source (empty)"),
            std::string::npos);
  EXPECT_NE(inert(with_lists({std::string(513, 'a')}, {}, {})).find("(exceeds maximum length)"), std::string::npos);
  // Both lists at fault: the data source is reported.
  EXPECT_TRUE(inert(with_lists({"a/../b"}, {"GET /%61"}, {})).starts_with("governance: inert deny entry"));
  ConstraintEnvelope none;
  EXPECT_EQ(inert(none), "");
}

}  // namespace
}  // namespace quorvel::governance
