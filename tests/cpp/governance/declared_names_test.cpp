/*
 * Pins down how declared resource names, data sources and prohibitions are read, mostly through
 * tables of input and expected answer. One normaliser brings spellings to a common form, while a
 * stricter validator refuses odd spellings instead of repairing them. The data-source decision and
 * the prohibition check build on those two ideas, so their tests show which side of a comparison
 * is forgiving. Two small string helpers and the ranking of spending periods are checked at the
 * end.
 */
#include "governance/declared_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::governance {
namespace {

// Separators are unified and collapsed, "." segments fall away and a trailing slash is cut. A text
// made of just a dot and a slash keeps one character, so "./" gives "." and "/." gives "/", while
// blank input gives the empty text.
TEST(DeclaredNames, NormalForm) {
  struct Case {
    std::string text;
    std::string normal;
  };
  const std::vector<Case> cases = {
      {" GET /Admin//Users/./list/ ", "get /admin/users/list"},
      {"A\\\\B", "a/b"},
      {"a/./././b", "a/b"},
      {"a/b/.", "a/b"},
      {"./a", "a"},
      {"./", "."},
      {"/.", "/"},
      {"/", "/"},
      {"", ""},
      {" \t\xE3\x80\x80 ", ""},  // ideographic space
      {"a////b", "a/b"},
      {"./././a", "a"},
      {"a/./", "a"},
      {"Reports/", "reports"},
      {"\xC3\x84/X", "\xC3\x84/x"},  // only ASCII letters are lower-cased
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_declared_name(c.text), c.normal) << c.text;
}

TEST(DeclaredNames, ResourceRulesInTheirOrder) {
  struct Case {
    std::string text;
    std::optional<std::string_view> rejection;
  };
  // A text that breaks several rules reports the earliest one. The third row is 513 characters
  // long and full of percent signs, yet it is the length that gets named.
  const std::vector<Case> cases = {
      {"", "empty"},
      {std::string(512, 'a'), std::nullopt},
      {std::string(512, '%') + "a", "exceeds maximum length"},
      {"a\tb", "contains a non-printable or non-ASCII character"},
      {"caf\xC3\xA9", "contains a non-printable or non-ASCII character"},
      {"a\x7F", "contains a non-printable or non-ASCII character"},
      {"read/%61dmin", "contains a percent-escape"},
      {"reports ", "has leading or trailing whitespace"},
      {" reports", "has leading or trailing whitespace"},
      {"reports/../secret", "contains a '..' path segment"},
      {"reports\\..\\secret", "contains a '..' path segment"},
      {"..", "contains a '..' path segment"},
      {"reports/..secret", std::nullopt},
      {"a//b", "contains a doubled path separator"},
      {"a\\\\b", "contains a doubled path separator"},
      {"a/b\\c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_declared_resource(c.text), c.rejection) << c.text;
}

TEST(DeclaredNames, DataSourceDecisions) {
  using Kind = DataSourceDecision::Kind;
  using List = std::vector<std::string>;
  struct Case {
    std::optional<std::string_view> source;
    List allowed;
    List denied;
    Kind kind;
  };
  // The deny-list is matched loosely and the allow-list exactly: "Reports/" denies "reports", but
  // "Reports" does not admit it. A denial beats a listing on both, and a malformed name is refused
  // even when the allow-list holds the same text.
  const std::vector<Case> cases = {
      {std::nullopt, {}, {}, Kind::Allowed},
      {std::nullopt, {}, {"x"}, Kind::Allowed},  // a deny-list never blocks an undeclared source
      {std::nullopt, {"a", "b"}, {}, Kind::AbsentUnderAllowList},
      {"reports", {}, {"Reports/"}, Kind::DeniedByDenyList},
      {"reports", {"Reports"}, {}, Kind::NotOnAllowList},
      {"reports", {"reports"}, {"reports"}, Kind::DeniedByDenyList},
      {"reports", {"reports"}, {}, Kind::Allowed},
      {"any/thing", {}, {}, Kind::Allowed},
      {"a//b", {"a//b"}, {}, Kind::MalformedDeclaration},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_data_source(c.source, c.allowed, c.denied).kind, c.kind) << c.source.value_or("<none>");
  }
  EXPECT_EQ(check_data_source("%41", {}, {}).diagnostic(), "MalformedDeclaration(\"contains a percent-escape\")");
  EXPECT_EQ(check_data_source("x", {"y"}, {}).diagnostic(), "NotOnAllowList");
}

// Spellings that normalising repairs, such as outer blanks or doubled slashes, are accepted here.
// A percent-escape or ".." is refused because the resource validator turns such names away, so a
// prohibition written that way could not match an accepted one.
TEST(DeclaredNames, ProhibitionReachability) {
  EXPECT_EQ(check_prohibition_reachable("read/%61dmin"), "contains a percent-escape");
  EXPECT_EQ(check_prohibition_reachable(" Read//Admin/ "), std::nullopt);
  EXPECT_EQ(check_prohibition_reachable("Reports/"), std::nullopt);
  EXPECT_EQ(check_prohibition_reachable("a/../b"), "contains a '..' path segment");
  EXPECT_EQ(check_prohibition_reachable(""), "empty");
  EXPECT_EQ(check_prohibition_reachable("caf\xC3\xA9"), "contains a non-printable or non-ASCII character");
}

TEST(DeclaredNames, CompositionHelpers) {
  std::string text = "a//b";
  // The end index is exclusive: replacing positions 1 and 2 of "a//b" keeps the "b" at 3.
  replace_range_with_separator(text, 1, 3);
  EXPECT_EQ(text, "a/b");
  text = "a/./b";
  replace_range_with_separator(text, 1, 4);
  EXPECT_EQ(text, "a/b");

  EXPECT_EQ(find_transaction_value_note({}), std::nullopt);
  EXPECT_EQ(find_transaction_value_note({{"financial", "x"}, {"financial_transaction_value", "held"}}), "held");

  struct Case {
    std::string period;
    int rank;
  };
  // Unknown periods share the last rank, 4. Blanks are not trimmed, but case folding goes beyond
  // ASCII, unlike in the name normaliser: the Kelvin sign counts as a "k".
  const std::vector<Case> cases = {
      {"hourly", 0}, {"daily", 1},  {"DaIlY", 1},       {"weekly", 2}, {"WEE\xE2\x84\xAALY", 2},  // Kelvin sign
      {"MONTHLY", 3}, {"fortnightly", 4}, {"", 4},      {" daily", 4}, {std::string(4096, 'A'), 4},
  };
  for (const auto& c : cases) EXPECT_EQ(cumulative_period_rank(c.period), c.rank) << c.period;
}

}  // namespace
}  // namespace quorvel::governance
