// Field validation: rules, the pattern language, ranges, cross-field rules,
// value texts and the URL check.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "zantoria/validation/validation.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;

// Registers one rule on field "f" of a fresh layer, validates a map holding just that field and
// returns the failures as text. An empty vector means the value passed. Comparing the whole text
// pins the field, the message, the rule name in parentheses and the value in brackets at once.
std::vector<std::string> failures(const ValidationRule& rule, const Value& v) {
  ValidationLayer layer;
  layer.add_rule("M", "f", rule);
  std::vector<std::string> out;
  for (const auto& e : layer.validate("M", ValueMap{{"f", v}})) out.push_back(e.to_string());
  return out;
}

TEST(FieldRules, MessagesAndValues) {
  using V = std::vector<std::string>;
  EXPECT_EQ(failures(ValidationRule::min_length(2), Value("A")),
            V{"field 'f': value length 1 is less than minimum 2 (min_length) [value: A]"});
  // The rule counts bytes: this single character takes two, so it meets a minimum of 2.
  // LengthValidator counts code points and reports length 1 for the same text.
  EXPECT_EQ(failures(ValidationRule::min_length(2), Value("\xc3\xa9")), V{});
  EXPECT_EQ(failures(ValidationRule::max_length(2), Value("abc")),
            V{"field 'f': value length 3 exceeds maximum 2 (max_length) [value: abc]"});
  // A value of the wrong type fails the rule instead of being skipped, and the message names the
  // expected and the actual type.
  EXPECT_EQ(failures(ValidationRule::max_length(2), Value(7)),
            V{"field 'f': rule 'max_length' cannot be evaluated: expected a string, got integer (max_length) [value: 7]"});
  EXPECT_EQ(failures(ValidationRule::range(0, 10), Value(true)),
            V{"field 'f': rule 'range' cannot be evaluated: expected a number, got boolean (range) [value: true]"});
  EXPECT_EQ(failures(ValidationRule::one_of({"active", "inactive"}), Value("Active")),
            V{"field 'f': value 'Active' is not one of: [active, inactive] (one_of) [value: Active]"});
  EXPECT_EQ(failures(ValidationRule::pattern("a*c"), Value("cba")),
            V{"field 'f': value 'cba' does not match pattern 'a*c' (pattern) [value: cba]"});
  // The callable returns the message on failure or nullopt on success, and the first argument
  // becomes the reported rule name. Here 3 % 2 is 1, so "odd" is returned and shown under "even".
  EXPECT_EQ(failures(ValidationRule::custom("even", [](const Value& v) -> std::optional<std::string> {
                       return *v.as_integer() % 2 ? std::optional<std::string>("odd") : std::nullopt;
                     }),
                     Value(3)),
            V{"field 'f': odd (even) [value: 3]"});
}

TEST(FieldRules, PatternLanguageIsNotARegex) {
  // ^ and $ anchor the ends, * stands for any run of text and a dot is literal. The pieces between
  // stars must occur in order without sharing text, so "a*a" needs two letters and refuses "a".
  // Empty pieces, as in "*a**b*", match trivially.
  const struct {
    std::string pattern, value;
    bool ok;
  } cases[] = {
      {"^ab$", "ab", true},  {"^ab$", "abc", false}, {"^ab", "abc", true},   {"^ab", "cab", false},
      {"ab$", "cab", true},  {"ab$", "abc", false},  {"a*c", "xabyc", true}, {"a*c", "cba", false},
      {"b", "abc", true},    {"", "anything", true}, {"a.c", "abc", false},  {"a.c", "xa.cx", true},
      {"*a**b*", "ab", true}, {"a*a", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failures(ValidationRule::pattern(c.pattern), Value(c.value)).empty(), c.ok)
        << c.pattern << " on " << c.value;
  }
}

TEST(FieldRules, RangeAndLongValues) {
  const auto range = ValidationRule::range(0, 10);
  EXPECT_TRUE(failures(range, Value(10)).empty());
  // The upper bound is inclusive and compares integers and floats by number, so 10 and 10.0 both
  // pass.
  EXPECT_TRUE(failures(range, Value(10.0)).empty());
  EXPECT_EQ(failures(range, Value(11)), std::vector<std::string>{"field 'f': value 11 is outside range [0, 10] (range) [value: 11]"});
  EXPECT_EQ(failures(range, Value(-0.5)).size(), 1u);
  // NaN passes this rule, whereas RangeValidator refuses it as not finite.
  EXPECT_TRUE(failures(range, Value(std::nan(""))).empty());

  ValidationLayer layer;
  layer.add_rule("M", "f", ValidationRule::max_length(10));
  const auto long_failures = layer.validate("M", ValueMap{{"f", Value(std::string(150, 'x'))}});
  ASSERT_EQ(long_failures.size(), 1u);
  EXPECT_EQ(long_failures[0].value, std::string(100, 'x') + "...");
  std::string multi(99, 'x');
  multi += "\xc3\xa9\xc3\xa9";  // the 100th byte falls inside a character
  // The text is 103 bytes long. A cut at byte 100 would keep half of the first two-byte character,
  // so it falls back to 99.
  EXPECT_EQ(validation::value_text(Value(multi)), std::string(99, 'x') + "...");
}

TEST(Layer, MissingAndNullRunNothingAndEveryFailureIsKept) {
  ValidationLayer layer;
  layer.add_rule("M", "a", ValidationRule::min_length(3));
  layer.add_rule("M", "a", ValidationRule::pattern("^z"));
  layer.add_rule("M", "b", ValidationRule::min_length(3));
  layer.add_validator("M", "site", std::make_shared<UrlValidator>());
  layer.add_cross_field_rule("M", CrossFieldRule{"lo", "hi", CrossFieldComparison::Lt, "lo must be below hi"});
  // "b" is null and the other fields are absent, so neither min_length(3) nor the cross-field rule
  // reports anything.
  EXPECT_TRUE(layer.validate("M", ValueMap{{"b", Value(nullptr)}}).empty());
  EXPECT_TRUE(layer.validate("Other", ValueMap{{"a", Value("x")}}).empty());
  const auto all = layer.validate(
      "M", ValueMap{{"a", Value("x")}, {"site", Value("ftp://h")}, {"lo", Value(5)}, {"hi", Value(2)}});
  // Two rules on "a", one validator on "site" and one cross-field rule, reported in that order. A
  // failed min_length does not stop the pattern rule on the same field.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].validator, "min_length");
  EXPECT_EQ(all[1].validator, "pattern");
  EXPECT_EQ(all[2].to_string(), "field 'site': 'ftp://h' is missing a URL scheme (http:// or https://) (url) [value: ftp://h]");
  EXPECT_EQ(all[3].to_string(), "field 'lo vs hi': lo must be below hi (cross_field_lt) [value: lo < hi (got 5 < 2)]");
  // Only the two rules on "a" count here: 5 < 2 is false, yet the cross-field rule adds nothing to
  // this call.
  EXPECT_EQ(layer.check_field_rules("M", ValueMap{{"a", Value("x")}, {"lo", Value(5)}, {"hi", Value(2)}}).size(), 2u);
}

TEST(CrossField, ComparisonsAndIncomparablePairs) {
  // Returns the optional failure, so a false result means that the comparison held or was skipped.
  const auto run = [](CrossFieldComparison c, Value a, Value b) {
    return validation::check_cross_field(CrossFieldRule{"a", "b", c, "bad"}, ValueMap{{"a", a}, {"b", b}});
  };
  EXPECT_FALSE(run(CrossFieldComparison::Eq, Value(5), Value(5.0)));
  EXPECT_FALSE(run(CrossFieldComparison::Lt, Value(false), Value(true)));
  EXPECT_FALSE(run(CrossFieldComparison::Gte, Value("b"), Value("a")));
  // A null on either side skips the comparison; it is not treated as unequal.
  EXPECT_FALSE(run(CrossFieldComparison::Eq, Value(1), Value(nullptr)));
  EXPECT_TRUE(run(CrossFieldComparison::Ne, Value(2), Value(2.0)));
  // NaN has no order against 1, so the pair is reported as not comparable, not as a failed
  // comparison.
  auto nan = run(CrossFieldComparison::Lte, Value(std::nan("")), Value(1));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->message, "rule 'cross_field_lte' cannot be evaluated: 'a' is float and 'b' is integer, which are not comparable");
  auto mixed = run(CrossFieldComparison::Eq, Value("5"), Value(5));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->field, "a vs b");
  EXPECT_EQ(mixed->message,
            "rule 'cross_field_eq' cannot be evaluated: 'a' is string and 'b' is integer, which are not comparable");
  // Strings are quoted in the value text, which keeps "5" apart from the integer 5.
  EXPECT_EQ(mixed->value, R"(a == b (got "5" == 5))");
  // The cut comes after 30 characters and the dots stay inside the quotes.
  EXPECT_EQ(validation::display_value(Value(std::string(31, 'y'))), "\"" + std::string(30, 'y') + "...\"");
  EXPECT_EQ(validation::display_value(Value(2.0)), "2");
}

TEST(UrlCheck, SchemeAndHost) {
  UrlValidator url;
  // Beyond the scheme, the check needs just some text after it; spaces are accepted.
  EXPECT_FALSE(url.validate("u", Value("https://anything at all")));
  // A value that is not a string passes here, unlike the string rules of ValidationRule, which
  // report it.
  EXPECT_FALSE(url.validate("u", Value(5)));
  EXPECT_EQ(url.validate("u", Value("HTTP://x"))->message, "'HTTP://x' is missing a URL scheme (http:// or https://)");
  EXPECT_EQ(url.validate("u", Value("http://"))->message, "'http://' has no host after the scheme");
}

}  // namespace
}  // namespace quorvel::zantoria
