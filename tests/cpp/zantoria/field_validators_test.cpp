// The single-value field validators: each one's accepted and refused texts
// with their messages, the Unicode classes of the regular expression and its
// refusals, code points against bytes, and the range's finiteness and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zantoria/validation/field_validators.hpp"
#include "zantoria/validation/validation.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;

struct TextCase {
  std::string text;
  std::string message;  // empty: passes
};

// Runs check directly on the text under the field name "f". The name argument serves both as the
// expected validator name and as the label in test output.
void expect_cases(const TextValidator& v, std::string_view name, std::initializer_list<TextCase> cases) {
  for (const auto& c : cases) {
    const auto got = v.check("f", c.text);
    if (c.message.empty()) {
      EXPECT_FALSE(got) << name << " on '" << c.text << "': " << (got ? got->message : "");
      continue;
    }
    // A fatal assertion leaves this helper, so the remaining cases of the list are skipped while
    // the calling test goes on. It also guards the dereferences below.
    ASSERT_TRUE(got) << name << " on '" << c.text << "'";
    EXPECT_EQ(got->message, c.message) << name << " on '" << c.text << "'";
    EXPECT_EQ(got->validator, name);
    EXPECT_EQ(got->field, "f");
    // check leaves the value unset. A failure that comes through the layer does carry it, as the
    // last test shows.
    EXPECT_FALSE(got->value);
  }
}

TEST(FieldValidators, EmailAddressAndDomain) {
  // The address is split first: a missing or second @, or an empty side, gives the general
  // message. The domain is judged after that and needs a dot that is neither first nor last, so
  // "b", ".b" and "b." get the domain message.
  expect_cases(EmailValidator(), "email",
               {
                   {"a@b.c", ""},
                   {"first.last@sub.example.org", ""},
                   {"a@b", "'a@b' has an invalid email domain"},
                   {"a@.b", "'a@.b' has an invalid email domain"},
                   {"a@b.", "'a@b.' has an invalid email domain"},
                   {"a@b@c.d", "'a@b@c.d' is not a valid email address"},
                   {"@b.c", "'@b.c' is not a valid email address"},
                   {"a@", "'a@' is not a valid email address"},
                   {"plain", "'plain' is not a valid email address"},
                   {"", "'' is not a valid email address"},
               });
}

TEST(FieldValidators, UrlSchemeAndHost) {
  // The scheme is compared exactly, so upper case and a single slash count as missing. The host
  // message appears once a scheme has matched and nothing follows it.
  expect_cases(UrlValidator(), "url",
               {
                   {"http://x", ""},
                   {"https://example.org/path", ""},
                   {"http://", "'http://' has no host after the scheme"},
                   {"https://", "'https://' has no host after the scheme"},
                   {"HTTP://x", "'HTTP://x' is missing a URL scheme (http:// or https://)"},
                   {"ftp://x", "'ftp://x' is missing a URL scheme (http:// or https://)"},
                   {"http:/x", "'http:/x' is missing a URL scheme (http:// or https://)"},
               });
}

TEST(FieldValidators, UuidGroupsAndHexDigits) {
  // Reported when the dashes do not give five groups. A trailing dash is enough, as it opens a
  // sixth, empty group.
  const std::string five = " is not a valid UUID (expected 8-4-4-4-12 format)";
  // Reported when there are five groups but one has the wrong length or a non-hex digit. The
  // 7-4-4-4-13 case has the right total length and still fails, and "----" gives five empty
  // groups.
  const std::string hex = " is not a valid UUID (expected 8-4-4-4-12 hex format)";
  expect_cases(UuidValidator(), "uuid",
               {
                   {"123e4567-e89b-12d3-a456-426614174000", ""},
                   {"123E4567-E89B-12D3-A456-426614174000", ""},
                   {"not-a-uuid", "'not-a-uuid'" + five},
                   {"123e4567e89b12d3a456426614174000", "'123e4567e89b12d3a456426614174000'" + five},
                   {"123e4567-e89b-12d3-a456-426614174000-", "'123e4567-e89b-12d3-a456-426614174000-'" + five},
                   {"123e4567-e89b-12d3-a456-42661417400g", "'123e4567-e89b-12d3-a456-42661417400g'" + hex},
                   {"123e456-e89b-12d3-a456-4266141740001", "'123e456-e89b-12d3-a456-4266141740001'" + hex},
                   {"----", "'----'" + hex},
               });
}

TEST(FieldValidators, PhonePlusAndDigitCount) {
  const std::string plus = " is not a valid international phone number (must start with +)";
  // White space before the plus is skipped, then digits are counted and must number 7 to 15, both
  // inclusive. "+1 (234) 567-890" has 1 + 3 + 3 + 3 = 10. A missing plus is reported before any
  // count, so the empty text gets that message.
  expect_cases(PhoneValidator(), "phone",
               {
                   {"+1234567890", ""},
                   {"  +1 (234) 567-890", ""},
                   {"\xE3\x80\x80+1234567", ""},  // U+3000 ideographic space is white space
                   {"+1234567", ""},
                   {"+123456789012345", ""},
                   {"1234567890", "'1234567890'" + plus},
                   {"", "''" + plus},
                   {"+12 345", "'+12 345' has 5 digits (expected 7-15 for international format)"},
                   {"+1234567890123456", "'+1234567890123456' has 16 digits (expected 7-15 for international format)"},
                   {"+abc1234xyz567", ""},  // every non-digit is ignored by the count
               });
}

TEST(FieldValidators, LengthCountsCodePoints) {
  // Three two-byte characters are six bytes but count as 3, which just meets the maximum. The four
  // emoji take 16 bytes and are reported as length 4.
  expect_cases(LengthValidator(2, 3), "length",
               {
                   {"ab", ""},
                   {"\xC3\xA9\xC3\xA9\xC3\xA9", ""},  // three two-byte characters
                   {"\xC3\xA9", "length 1 is less than minimum 2"},
                   {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "length 4 exceeds maximum 3"},
               });
  // min above max is accepted; every text then fails, short ones on the minimum.
  expect_cases(LengthValidator(10, 5), "length",
               {{"abc", "length 3 is less than minimum 10"}, {"abcdefg", "length 7 is less than minimum 10"},
                {"abcdefghijkl", "length 12 exceeds maximum 5"}});
  // An absent bound is not checked, so both the empty text and 10000 characters pass.
  expect_cases(LengthValidator(std::nullopt, std::nullopt), "length", {{"", ""}, {std::string(10000, 'x'), ""}});
}

TEST(FieldValidators, PatternSearchesAnywhereWithUnicodeClasses) {
  struct Case {
    std::string pattern, text;
    bool ok;
  };
  // RE2 alone limits \d, \w and \W to ASCII, so the Arabic-Indic and accented cases depend on
  // wider classes, inside brackets and negated ones too. The last cases guard text that must keep
  // its meaning: an escaped backslash before d, a \Q...\E literal, [:digit:], a ^ that is not
  // first in its brackets and a ] that is.
  const Case cases[] = {
      {"b", "abc", true},
      {"^b", "abc", false},
      {"^abc$", "abc", true},
      {"^abc$", "abcd", false},
      {R"(^\d+$)", "123", true},
      {R"(^\d+$)", "\xD9\xA1\xD9\xA2\xD9\xA3", true},  // Arabic-Indic digits
      {R"(^\D+$)", "\xD9\xA1", false},
      {R"(^\w+$)", "h\xC3\xA9llo_w\xC3\xB6rld", true},
      {R"(^\w+$)", "nai\xCC\x88ve", true},  // a combining mark
      {R"(^\w+$)", "a b", false},
      {R"(^\W$)", "\xC3\xA9", false},
      {R"(^\W$)", "-", true},
      {R"(^[\w-]+$)", "\xC3\xA9t\xC3\xA9-x", true},
      {R"(^[\d.]+$)", "\xD9\xA1.2", true},
      {R"(^[\W]$)", "\xC3\xA9", false},
      {R"(^[\W]$)", "!", true},
      {R"(^[x\W]+$)", "x!x", true},
      {R"(^[x\W]+$)", "x\xC3\xA9", false},
      {R"(^[\W^]+$)", "^!", true},
      {R"(^[^\W]+$)", "\xC3\xA9t\xC3\xA9", true},
      {R"(^[^\d]+$)", "a\xD9\xA1", false},
      {R"(^\\d$)", "\\d", true},
      {R"(^\Q\d\E$)", "\\d", true},
      {R"([[:digit:]])", "7", true},
      {"^[]a]+$", "]a]", true},
  };
  for (const auto& c : cases) {
    const auto v = PatternValidator::compile(c.pattern);
    ASSERT_TRUE(v) << c.pattern;
    const auto got = v->check("f", c.text);
    EXPECT_EQ(!got, c.ok) << c.pattern << " on " << c.text;
    if (got) {
      // The message quotes the pattern exactly as it was given to compile, with \d or \W still in
      // its short form.
      EXPECT_EQ(got->message, "'" + c.text + "' does not match pattern '" + c.pattern + "'");
    }
  }
}

TEST(FieldValidators, PatternRefusesWhatRe2CannotCompile) {
  // Besides broken syntax such as an open group, a reversed repeat {2,1} or a star with nothing to
  // repeat, the list holds backreferences and lookaround, which RE2 does not support. compile
  // signals refusal through an empty result, which callers must test before use.
  for (const char* p : {"(", "[a", "a{2,1}", R"((a)\1)", "(?=a)", "(?!a)", "(?<=a)b", "(?<!a)b", "\\", "*a"}) {
    EXPECT_FALSE(PatternValidator::compile(p)) << p;
  }
  const auto v = PatternValidator::compile(R"(a\d)");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pattern(), R"(a\d)");
}

TEST(FieldValidators, PatternStaysLinearOnCatastrophicInput) {
  // The final "!" keeps $ from matching after the run of a's. A backtracking engine would then try
  // the many ways to split 50000 letters between the nested repeats.
  const auto v = PatternValidator::compile("(a+)+$");
  ASSERT_TRUE(v);
  const std::string text = std::string(50000, 'a') + "!";
  // RE2 has no backtracking: the unanchored search ends in linear time.
  const auto got = v->check("f", text);
  ASSERT_TRUE(got);
  // Comparing just the ending keeps the 50001-character text out of the expected string.
  EXPECT_TRUE(got->message.ends_with("' does not match pattern '(a+)+$'"));
}

TEST(FieldValidators, RangeFiniteFirstThenBounds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Finiteness is tested before the bounds, so infinity fails even with none set. The minimum
  // comes next: with bounds 10 and 5, the value 7 breaks both but reports the minimum, while 12
  // clears it and reports the maximum. A NaN minimum refuses nothing, since comparisons with NaN
  // are false. Large values print in full digits, not with an exponent.
  const struct {
    RangeValidator v;
    double value;
    const char* message;  // nullptr: passes
  } cases[] = {
      {RangeValidator(0.0, 100.0), 50, nullptr},
      {RangeValidator(0.0, 100.0), 100, nullptr},
      {RangeValidator(0.0, 100.0), 0, nullptr},
      {RangeValidator(0.0, 100.0), -1, "value -1 is less than minimum 0"},
      {RangeValidator(0.0, 100.0), 100.5, "value 100.5 exceeds maximum 100"},
      {RangeValidator(0.0, 100.0), inf, "value is not a finite number"},
      {RangeValidator(std::nullopt, std::nullopt), nan, "value is not a finite number"},
      {RangeValidator(std::nullopt, std::nullopt), -inf, "value is not a finite number"},
      {RangeValidator(std::nullopt, 10.0), -1e300, nullptr},
      {RangeValidator(0.5, std::nullopt), 0.25, "value 0.25 is less than minimum 0.5"},
      {RangeValidator(nan, std::nullopt), -1e300, nullptr},
      {RangeValidator(10.0, 5.0), 7, "value 7 is less than minimum 10"},
      {RangeValidator(10.0, 5.0), 12, "value 12 exceeds maximum 5"},
      {RangeValidator(10.0, 5.0), 1, "value 1 is less than minimum 10"},
      {RangeValidator(0.0, std::nullopt), 1e21, nullptr},
      {RangeValidator(std::nullopt, 0.0), 1e21, "value 1000000000000000000000 exceeds maximum 0"},
  };
  for (const auto& c : cases) {
    const auto got = c.v.check("f", c.value);
    if (!c.message) {
      EXPECT_FALSE(got) << c.value;
      continue;
    }
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(got->message, c.message);
    EXPECT_EQ(got->validator, "range");
  }
  const RangeValidator r(0.0, 100.0);
  // validate lets a value that is not a number pass, whereas ValidationRule::range reports a wrong
  // type as a failure.
  EXPECT_FALSE(r.validate("f", Value("not a number")));
  // Integers are accepted as well as floats and go through the same bounds, so -1 fails the
  // minimum of 0.
  ASSERT_TRUE(r.validate("f", Value(std::int64_t{-1})));
  EXPECT_EQ(r.validate("f", Value(std::int64_t{-1}))->message, "value -1 is less than minimum 0");
}

TEST(FieldValidators, ValidatorObjectsInTheLayerAndRuleCount) {
  ValidationLayer layer;
  EXPECT_EQ(layer.rule_count("User"), 0u);
  layer.add_rule("User", "name", ValidationRule::min_length(2));
  layer.add_rule("User", "name", ValidationRule::max_length(100));
  layer.add_rule("User", "age", ValidationRule::range(0, 150));
  // This callable returns nullopt for any value, so it adds to the rule count but never to the
  // failures.
  layer.add_rule("User", "age", ValidationRule::custom("custom", [](const Value&) { return std::nullopt; }));
  layer.add_validator("User", "email", std::make_shared<EmailValidator>());
  // Two rules on "name" and two on "age" make 4. The email validator is not counted, because it
  // was added through add_validator.
  EXPECT_EQ(layer.rule_count("User"), 4u);
  EXPECT_EQ(layer.rule_count("Other"), 0u);
  // "name" is absent, so its length rules do not run, and 7 lies within 0 to 150. That leaves the
  // email failure alone.
  const auto failures = layer.validate("User", core::ValueMap{{"email", Value("a@b")}, {"age", Value(7)}});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].to_string(), "field 'email': 'a@b' has an invalid email domain (email) [value: a@b]");
}

}  // namespace
}  // namespace quorvel::zantoria
