/*
 * Checks that YAML text turns into typed records, or into an exact error message, when read
 * through read_yaml_text<T>. The tests feed short documents for rate limits, temporal and
 * data-access constraints, a nested-list record and the whole envelope, then compare field values
 * or error text. Most expected errors include a line and column, so the layout of the input
 * strings is part of the expectation: moving a key or adding a space changes the result. The tests
 * share no mutable state and can run in any order.
 */
#include "ovex/records/record_yaml_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::ovex::records {

// A record of nested lists, for aliases that expand into many nodes.
struct NestedLists {
  std::vector<std::vector<std::string>> rows;
};
// The std::type_identity argument carries the type alone, so the overload is chosen without a
// NestedLists object. The table names `rows` and nothing else, yet the alias budget test also puts
// a key `x` in its document and expects that read to succeed.
constexpr auto record_fields(std::type_identity<NestedLists>) {
  return record_table("NestedLists", field("rows", &NestedLists::rows));
}

namespace {

using envelope::DataAccessConstraints;
using envelope::RateLimit;
using envelope::TemporalConstraints;

// Folds success and failure into one string for a single EXPECT_EQ. A text that is wrongly
// accepted yields "<ok>", which then shows up as a mismatch against the expected message.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_yaml_text<T>(text);
  return r ? std::string("<ok>") : r.error().to_string();
}

TEST(YamlRecordReader, IntegersOfTheCoreSchema) {
  struct Case {
    std::string value;
    std::string result;  // the count read, or the error
  };
  for (const Case& c : std::vector<Case>{
           {"42", "42"},
           {"+7", "7"},
           {"0x1F", "31"},
           {"0o17", "15"},
           {"0b101", "5"},
           {"-0", "0"},
           {"18446744073709551615", "18446744073709551615"},
           {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64 at line 2 column 12"},
           {"-1", "invalid value: integer `-1`, expected u64 at line 2 column 12"},
           {"1.0", "invalid type: floating point `1.0`, expected u64 at line 2 column 12"},
           {"'5'", "invalid type: string \"5\", expected u64 at line 2 column 12"},
           {"", "invalid type: unit value, expected u64 at line 3 column 1"},
           {"[1]", "invalid type: sequence, expected u64 at line 2 column 12"},
           {"!!int 5", "unexpected tag `tag:yaml.org,2002:int` at line 2 column 12"},
       }) {
    // The key under test sits between two valid ones, so the outcome depends on c.value alone.
    const std::string text = "operation: send\nmax_count: " + c.value + "\nwindow_seconds: 60\n";
    auto r = read_yaml_text<RateLimit>(text);
    EXPECT_EQ(r ? std::to_string(r->max_count) : r.error().to_string(), c.result) << c.value;
  }
}

TEST(YamlRecordReader, FloatsNullsAndRefusedKeys) {
  const std::string base = "rate_limits: []\nblackout_periods:\n";
  auto t = read_yaml_text<TemporalConstraints>(base + "circuit_window_seconds: -.inf\ncircuit_cooldown_seconds: .NaN\n"
                                               "circuit_failure_threshold: ~\nmax_duration_seconds: NULL\n");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(*t->circuit_window_seconds, -INFINITY);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this value.
  EXPECT_TRUE(std::isnan(*t->circuit_cooldown_seconds));
  EXPECT_FALSE(t->circuit_failure_threshold);
  EXPECT_FALSE(t->max_duration_seconds);
  EXPECT_TRUE(t->blackout_periods.empty());
  // An integer such as 7 is accepted for a double field, and 1e400, beyond the range of a double,
  // becomes infinity instead of an error.
  for (const auto& [value, expected] : std::vector<std::pair<std::string, double>>{
           {"1e3", 1000.0}, {"-.5", -0.5}, {"+2.", 2.0}, {"7", 7.0}, {"1e400", INFINITY}}) {
    auto r = read_yaml_text<TemporalConstraints>(base + "circuit_window_seconds: " + value + "\n");
    ASSERT_TRUE(r) << value << ": " << r.error().to_string();
    EXPECT_EQ(*r->circuit_window_seconds, expected) << value;
  }
  // A bare `inf` without the leading dot is a plain string, unlike `-.inf` above.
  EXPECT_EQ(error_of<TemporalConstraints>(base + "circuit_window_seconds: inf\n"),
            "invalid type: string \"inf\", expected f64 at line 3 column 25");
  EXPECT_EQ(error_of<TemporalConstraints>("rate_limits: []\nblackout_periods: ~\n"),
            "invalid type: unit value, expected a sequence at line 2 column 19");
  EXPECT_EQ(error_of<TemporalConstraints>(base + "bogus: 1\n"),
            "unknown field `bogus`, expected one of `operating_hours`, `max_duration_seconds`, `rate_limits`, "
            "`blackout_periods`, `circuit_failure_threshold`, `circuit_window_seconds`, `circuit_cooldown_seconds` "
            "at line 3 column 1");
  // A missing field is reported at the start of the mapping, a duplicate at its second key.
  EXPECT_EQ(error_of<TemporalConstraints>("blackout_periods: []\n"), "missing field `rate_limits` at line 1 column 1");
  EXPECT_EQ(error_of<TemporalConstraints>("rate_limits: []\nrate_limits: []\nblackout_periods: []\n"),
            "duplicate field `rate_limits` at line 2 column 1");
  // A quoted null is the text.
  auto quoted = read_yaml_text<RateLimit>("operation: 'null'\nmax_count: 1\nwindow_seconds: 1\n");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->operation, "null");
}

TEST(YamlRecordReader, EnumerationsTakeSpellingsOrATagOnAnEmptyValue) {
  // A variant can be given as plain text, as quoted text, or as a tag whose value is empty or `~`.
  // The space after `!secret` ends the tag before the comma.
  auto d = read_yaml_text<DataAccessConstraints>(
      "data_classifications: [public, !secret , 'top_secret', !restricted ~]\npii_handling: !encrypted\n"
      "allowed_data_sources: []\ndenied_data_sources: []\n");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->data_classifications,
            (std::vector{DataClassification::Public, DataClassification::Secret, DataClassification::TopSecret,
                         DataClassification::Restricted}));
  EXPECT_EQ(d->pii_handling, PiiHandling::Encrypted);
  EXPECT_EQ(error_of<DataAccessConstraints>("data_classifications: [Public]\n"),
            "unknown variant `Public`, expected one of `public`, `restricted`, `confidential`, `secret`, "
            "`top_secret` at line 1 column 24");
  // A tag followed by real content is refused, even though the tag itself names a valid variant.
  EXPECT_EQ(error_of<DataAccessConstraints>("pii_handling: !encrypted x\n"),
            "unexpected tag `!encrypted` at line 1 column 15");
}

TEST(YamlRecordReader, DocumentsAndSyntax) {
  EXPECT_EQ(error_of<RateLimit>(""), "EOF while parsing a value");
  EXPECT_EQ(error_of<RateLimit>("# only a comment\n"), "EOF while parsing a value");
  // The multi-document error carries no position, and it wins over the unknown key `a` in the
  // first document.
  EXPECT_EQ(error_of<RateLimit>("a: 1\n---\nb: 2\n"),
            "deserializing from YAML containing more than one document is not supported");
  EXPECT_EQ(error_of<RateLimit>("operation: [\n"), "end of sequence flow not found at line 2 column 1");
  // The `---` marker opens a document with an empty value, which reads as a mapping without keys.
  // The error is therefore a missing field, not the end-of-input error that blank text gives.
  EXPECT_EQ(error_of<RateLimit>("---\n"), "missing field `operation` at line 2 column 1");
}

TEST(YamlRecordReader, NestingIsLimitedAlsoThroughAliases) {
  // The mapping around `rows` counts as one container too, so deep(127) opens 128 and deep(128)
  // opens 129. The brackets start at column 7: the record's two list levels use columns 7 and 8,
  // and the string expected at column 9 meets a third list. In deep(128) the refused bracket is at
  // 6 + 128 = column 134.
  auto deep = [](int levels) {
    return "rows: " + std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
  };
  // 128 open containers parse; the 129th is refused while parsing.
  EXPECT_EQ(error_of<NestedLists>(deep(127)), "invalid type: sequence, expected a string at line 1 column 9");
  EXPECT_EQ(error_of<NestedLists>(deep(128)), "recursion limit exceeded at line 1 column 134");
  // A self-referencing alias is read only as deep as the record goes.
  EXPECT_NE(error_of<NestedLists>("rows: &a [*a]\n").find("invalid type: sequence, expected a string"),
            std::string::npos);
}

// The anchored row holds 1000 scalars, so one alias to it expands to 1001 nodes counting the list
// itself. 990 copies give 990,990 nodes and fit the budget of 1,000,000; 1000 copies give
// 1,001,000 and do not.
TEST(YamlRecordReader, AliasExpansionStopsAtTheNodeBudget) {
  std::string row = "x: &x [";
  for (int i = 0; i < 1000; ++i) row += i ? ",a" : "a";
  row += "]\nrows: [";
  auto bomb = [&](int copies) {
    std::string text = row;
    for (int i = 0; i < copies; ++i) text += i ? ",*x" : "*x";
    return text + "]\n";
  };
  auto fits = read_yaml_text<NestedLists>(bomb(990));
  ASSERT_TRUE(fits) << fits.error().to_string();
  EXPECT_EQ(fits->rows.size(), 990u);
  const std::string error = error_of<NestedLists>(bomb(1000));
  EXPECT_TRUE(error.starts_with("alias expansion exceeds 1000000 nodes at line 1 column ")) << error;
}

}  // namespace
}  // namespace quorvel::ovex::records

namespace quorvel::ovex::records {
namespace {

// The envelope's own YAML form: the same keys as its JSON form; only
// Dimensions skips keys it does not know.
TEST(YamlConstraintEnvelope, KeysWidthsAndSkippedDimensions) {
  // The head uses loose spellings that the reader must normalise: an upper-case id without hyphens
  // becomes lower case with hyphens, the numbers 2 and 42 become strings, and 12:00 at +02:00
  // becomes 10:00 UTC.
  const std::string head =
      "envelope_id: 3F2B8C1E9A4D4E7FB2C61D0E5A7F9B3C\nversion: 2\nissued_at: 2024-05-01 12:00:00+02:00\n"
      "issuer: org\nsubject: {subject_type: Workflow, id: 42, extra: x}\n";
  auto e = read_yaml_text<envelope::ConstraintEnvelope>(
      head + "dimensions:\n  later: {x: 1}\n  communication: {allowed_channels: [], denied_channels: [],"
             " allowed_recipients: [], denied_recipients: [], require_approval_for_external: false,"
             " max_message_length: 4294967295, content_filters: []}\n"
             "gradient_thresholds: {auto_approve: 0.1, flag: 0.5, hold: .9}\nposture_ceiling: tool\n");
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->envelope_id, "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c");
  EXPECT_EQ(e->version, "2");
  EXPECT_EQ(e->issued_at.to_rfc3339(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(e->subject.id, "42");
  // 4294967295 is the largest u32; the first failing case below is one higher.
  EXPECT_EQ(e->dimensions.communication->max_message_length, 4294967295u);
  EXPECT_EQ(e->posture_ceiling, PostureLevel::Supervised);
  struct Case {
    std::string tail, error;
  };
  // The cases compare `reason`, which holds the message without the position, so the length of the
  // head does not matter. The threshold case is well-formed YAML with valid numbers and fails on
  // their order: 0.6 is above 0.5.
  for (const Case& c : std::vector<Case>{
           {"dimensions: {communication: {max_message_length: 4294967296}}\n",
            "invalid value: integer `4294967296`, expected u32"},
           {"dimensions: {}\nbogus: 1\n", "unknown field `bogus`, expected one of `envelope_id`, `version`, "
                                          "`issued_at`, `expires_at`, `issuer`, `subject`, `dimensions`, `chain_ref`, "
                                          "`context`, `reasoning_trace`, `signed_by`, `signed_at`, `signature`, "
                                          "`gradient_thresholds`, `posture_ceiling`"},
           {"dimensions:\ngradient_thresholds: {auto_approve: 0.6, flag: 0.5, hold: 0.9}\n",
            "delegation constraint violation: auto_approve (0.6) must be <= flag (0.5)"},
           {"dimensions: {financial: {max_transaction_cents: -5}}\n", "invalid value: integer `-5`, expected u64"},
       }) {
    auto r = read_yaml_text<envelope::ConstraintEnvelope>(head + c.tail);
    // Stops the test on an unexpected success, before error() is called on a result that holds a
    // value.
    ASSERT_FALSE(r) << c.tail;
    EXPECT_EQ(r.error().reason, c.error) << c.tail;
  }
  // An empty `subject:` is treated as a mapping without keys, so the complaint is about its first
  // missing field, not about a null.
  auto empty_subject = read_yaml_text<envelope::ConstraintEnvelope>(
      "envelope_id: 3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c\nversion: 1\nissued_at: 2024-05-01T12:00:00Z\n"
      "issuer: o\nsubject:\ndimensions:\n");
  ASSERT_FALSE(empty_subject);
  EXPECT_EQ(empty_subject.error().reason, "missing field `subject_type`");
}

}  // namespace
}  // namespace quorvel::ovex::records
