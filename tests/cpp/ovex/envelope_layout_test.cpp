// The envelope text in its two layouts: the value forms both share and the
// indented layout's whitespace.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::ovex::envelope {
namespace {

using records::TextLayout;

// The example envelope: an agent without a name, no expiry, no dimensions,
// none of the optional trailing members.
ConstraintEnvelope example() {
  ConstraintEnvelope e;
  e.envelope_id = "00000000-0000-0000-0000-000000000000";
  e.version = "1.0";
  e.issued_at = *UtcDateTime::from_civil(2025, 1, 1, 0, 0, 0, 0);
  e.issuer = "D1-R1";
  e.subject = {SubjectType::Agent, "agent-1", std::nullopt};
  return e;
}

std::string compact(const ConstraintEnvelope& e) { return *write_constraint_envelope(e); }
std::string indented(const ConstraintEnvelope& e) { return *write_constraint_envelope(e, TextLayout::Indented); }

// The text with the whitespace outside strings removed.
std::string squeezed(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied together with it, so an escaped quote does not
      // end the string. Otherwise the spaces in the rest of the string would be dropped.
      if (c == '\\') {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

// The window is the only part that varies. The threshold and cooldown stay set so that the object
// has other members around it, and the number test can expect a comma after the window's value.
TemporalConstraints circuit(std::optional<double> window) {
  TemporalConstraints t;
  t.circuit_failure_threshold = 3u;
  t.circuit_window_seconds = window;
  t.circuit_cooldown_seconds = 30.0;
  return t;
}

// Shows which empty members are still written: the expiry, the subject's name, the five
// dimensions, chain_ref and context appear as null. Others, such as signature and signed_at, are
// left out until they have a value.
TEST(EnvelopeLayout, ExampleSingleLineQuotesItsTimes) {
  EXPECT_EQ(compact(example()),
            R"({"envelope_id":"00000000-0000-0000-0000-000000000000","version":"1.0",)"
            R"("issued_at":"2025-01-01T00:00:00Z","expires_at":null,"issuer":"D1-R1",)"
            R"("subject":{"subject_type":"Agent","id":"agent-1","name":null},)"
            R"("dimensions":{"financial":null,"operational":null,"temporal":null,"data_access":null,)"
            R"("communication":null},"chain_ref":null,"context":null})");
}

// Fixes the indent at two spaces per level, with one space after each colon and no line break
// after the last brace.
TEST(EnvelopeLayout, ExampleIndented) {
  EXPECT_EQ(indented(example()),
            "{\n"
            "  \"envelope_id\": \"00000000-0000-0000-0000-000000000000\",\n"
            "  \"version\": \"1.0\",\n"
            "  \"issued_at\": \"2025-01-01T00:00:00Z\",\n"
            "  \"expires_at\": null,\n"
            "  \"issuer\": \"D1-R1\",\n"
            "  \"subject\": {\n"
            "    \"subject_type\": \"Agent\",\n"
            "    \"id\": \"agent-1\",\n"
            "    \"name\": null\n"
            "  },\n"
            "  \"dimensions\": {\n"
            "    \"financial\": null,\n"
            "    \"operational\": null,\n"
            "    \"temporal\": null,\n"
            "    \"data_access\": null,\n"
            "    \"communication\": null\n"
            "  },\n"
            "  \"chain_ref\": null,\n"
            "  \"context\": null\n"
            "}");
}

TEST(EnvelopeLayout, NumbersInBothLayouts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> window;
    std::string written;  // "" for a missing key
  };
  // Whole numbers keep a ".0", and the form changes with size: 1e15 is written out in full but
  // 1e16 becomes "1e+16", and 1e-5 is "0.00001" while 1e-6 stays in exponent form. Negative zero
  // keeps its sign. NaN has no JSON number, so it is written as null, which differs from an unset
  // window, whose key is left out.
  const Case cases[] = {{60.0, "60.0"},     {1e16, "1e+16"},    {1e-6, "1e-6"},   {1e-5, "0.00001"},
                        {1e15, "1000000000000000.0"},           {1.5e-7, "1.5e-7"}, {0.5, "0.5"},
                        {0.0, "0.0"},       {-0.0, "-0.0"},     {nan, "null"},    {std::nullopt, ""}};
  for (const Case& c : cases) {
    ConstraintEnvelope e = example();
    e.dimensions.temporal = circuit(c.window);
    const std::string one = compact(e);
    const std::string many = indented(e);
    if (c.written.empty()) {
      EXPECT_EQ(one.find("circuit_window_seconds"), std::string::npos) << one;
      EXPECT_EQ(many.find("circuit_window_seconds"), std::string::npos);
    } else {
      // The comma is part of the search so that the whole number must match. Without it, "0.5"
      // would also be found at the start of "0.55".
      EXPECT_NE(one.find("\"circuit_window_seconds\":" + c.written + ","), std::string::npos) << one;
      EXPECT_NE(many.find("\"circuit_window_seconds\": " + c.written + ",\n"), std::string::npos) << many;
    }
  }
}

TEST(EnvelopeLayout, ValueFormsOfTheOtherMembers) {
  ConstraintEnvelope e = example();
  // The three times need different precision: 1 nanosecond gives nine decimals, 250'000'000 gives
  // three and 1'000 gives six.
  e.issued_at = *UtcDateTime::from_civil(2025, 1, 1, 0, 0, 0, 1);
  e.expires_at = *UtcDateTime::from_civil(2025, 1, 1, 0, 0, 0, 250'000'000);
  e.signed_at = *UtcDateTime::from_civil(2025, 1, 1, 0, 0, 0, 1'000);
  e.signature = std::vector<std::uint8_t>{0, 127, 255};
  e.context = std::string("line\nbreak \u00e9 \x01 \x7f /\"\\ \b\f\r\t");
  // The unset fourth threshold must leave its key out; the expected part closes right after
  // "hold".
  e.gradient_thresholds = GradientThresholds{0.25, 0.75, 1.0, std::nullopt};
  OperationalConstraints ops;
  // Given with tokens first but expected with api_calls first, as the keys come out sorted. The
  // repeated "read" below shows that a list keeps its order and its duplicates.
  ops.resource_limits = {{"tokens", 5}, {"api_calls", 7}};
  ops.allowed_operations = {"read", "read"};
  e.dimensions.operational = ops;
  const std::string text = compact(e);
  for (const char* part : {
           R"("issued_at":"2025-01-01T00:00:00.000000001Z")",
           R"("expires_at":"2025-01-01T00:00:00.250Z")",
           R"("signed_at":"2025-01-01T00:00:00.000001Z")",
           R"("signature":[0,127,255])",
           "\"context\":\"line\\nbreak \u00e9 \\u0001 \x7f /\\\"\\\\ \\b\\f\\r\\t\"",
           R"("gradient_thresholds":{"auto_approve":0.25,"flag":0.75,"hold":1.0})",
           R"("resource_limits":{"api_calls":7,"tokens":5})",
           R"("allowed_operations":["read","read"])",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("confidence_threshold"), std::string::npos);
  // Only the whitespace differs, and the text keeps no line break at its end.
  const std::string many = indented(e);
  EXPECT_EQ(squeezed(many), text);
  // A non-empty array puts each element on its own line, one level deeper than its key, even for
  // plain numbers.
  EXPECT_NE(many.find("\"signature\": [\n    0,\n    127,\n    255\n  ]"), std::string::npos) << many;
  EXPECT_EQ(many.back(), '}');
}

TEST(EnvelopeLayout, EmptyContainersStayOnTheirLine) {
  ConstraintEnvelope e = example();
  e.dimensions.operational = OperationalConstraints{};
  const std::string many = indented(e);
  // Looks for the exact text because the squeezed comparison cannot catch this: a "[]" split over
  // two lines would look the same once whitespace is removed.
  EXPECT_NE(many.find("    \"operational\": {\n      \"allowed_operations\": [],\n"), std::string::npos) << many;
  EXPECT_NE(many.find("      \"resource_limits\": {},\n"), std::string::npos) << many;
  EXPECT_EQ(squeezed(many), compact(e));
}

// Sets all five dimensions so that nested objects, lists of objects and optional members pass
// through both layouts. The initializers go by position, so a field inserted in one of these
// structs shifts the values after it.
TEST(EnvelopeLayout, IndentedAndCompactAgreeOnAFullEnvelope) {
  ConstraintEnvelope e = example();
  e.dimensions.financial = FinancialConstraints{1000, 5000, "daily", 300, {"USD"}, true,
                                                TransactionValueConstraint{900, 0}};
  e.dimensions.temporal = TemporalConstraints{OperatingHours{"UTC", {TimeWindow{{{"Mon"}}, "09:00", "17:00"}}},
                                              3600u, {RateLimit{"read", 10, 60}},
                                              {TimeWindow{std::nullopt, "00:00", "01:00"}}, 5u, 60.0, 30.5};
  e.dimensions.data_access = DataAccessConstraints{{DataClassification::Secret}, PiiHandling::Encrypted, {"db1"},
                                                   {}, std::nullopt};
  e.dimensions.communication = CommunicationConstraints{{"email"}, {}, {}, {}, true, 4096u, {}};
  e.reasoning_trace = ReasoningTrace{"grant", "audited", records::ConfidentialityLevel::Secret, {}, {}, std::nullopt,
                                     9000, e.issued_at};
  e.posture_ceiling = PostureLevel::SharedPlanning;
  const std::string text = compact(e);
  EXPECT_EQ(squeezed(indented(e)), text);
  // The trace was given no alternatives, and the empty list is left out entirely, unlike
  // allowed_operations, which is written as "[]".
  EXPECT_EQ(text.find("alternatives_considered"), std::string::npos);
  // A threshold of zero is a value and has to be written; only an unset one may be missing.
  EXPECT_NE(text.find(R"("transaction_value":{"max_cents":900,"approval_threshold_cents":0})"), std::string::npos);
  // The closing brace in the search makes posture_ceiling the last member of an object.
  EXPECT_NE(text.find(R"("posture_ceiling":"shared_planning"})"), std::string::npos) << text;
  // The text reads back to the same envelope.
  auto back = read_constraint_envelope(indented(e));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, e);
}

}  // namespace
}  // namespace quorvel::ovex::envelope
