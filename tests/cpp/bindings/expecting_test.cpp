/*
 * Checks the texts that RecordShape builds for records and enum variants, and the lookup that
 * finds a known shape by such a text. The expecting text is the base of the error messages and
 * also the lookup key, so a change of wording affects both. The last test walks the whole table of
 * known shapes to show that each can be found again.
 */
#include "frame/expecting.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using quorvel::python::frame::find_record_shape;
using quorvel::python::frame::known_record_shapes;
using quorvel::python::frame::RecordShape;

TEST(Expecting, NamesRecordsAndVariantsWithNamedFields) {
  // Declaring these constexpr also requires that shapes can be built at compile time.
  constexpr auto policy = RecordShape::record("RetryPolicy", 3);
  constexpr auto failed = RecordShape::variant("PlanEvent", "NodeFailed", 3);
  EXPECT_EQ(policy.expecting(), "struct RetryPolicy");
  EXPECT_EQ(failed.expecting(), "struct variant PlanEvent::NodeFailed");
  EXPECT_EQ(policy.invalid_type(R"(string "x")"), R"(invalid type: string "x", expected struct RetryPolicy)");
  EXPECT_EQ(failed.invalid_type("sequence"), "invalid type: sequence, expected struct variant PlanEvent::NodeFailed");
}

TEST(Expecting, InvalidLengthCountsTheFieldsAndSaysElementForOne) {
  EXPECT_EQ(RecordShape::record("RetryPolicy", 3).invalid_length(2),
            "invalid length 2, expected struct RetryPolicy with 3 elements");
  // A count of 1 takes the singular "element"; the 3 above takes the plural.
  EXPECT_EQ(RecordShape::record("RetrieverLeaderboard", 1).invalid_length(0),
            "invalid length 0, expected struct RetrieverLeaderboard with 1 element");
  EXPECT_EQ(RecordShape::variant("PlanState", "Failed", 1).invalid_length(0),
            "invalid length 0, expected struct variant PlanState::Failed with 1 element");
}

TEST(Expecting, KnownShapesAreFoundByTheirTextAndAreUnique) {
  struct Case {
    const char* expecting;
    std::size_t fields;
  };
  for (const Case& c : {Case{"struct WorkflowCheckpoint", 9}, Case{"struct AgentSpec", 12},
                        Case{"struct variant SuspensionReason::BudgetExceeded", 3},
                        Case{"struct variant PlanEvent::EnvelopeWarning", 4}, Case{"struct MessageEnvelope", 7}}) {
    const RecordShape* s = find_record_shape(c.expecting);
    ASSERT_NE(s, nullptr) << c.expecting;
    EXPECT_EQ(s->expecting(), c.expecting);
    EXPECT_EQ(s->fields(), c.fields) << c.expecting;
  }
  // Near misses must not match: one lacks the word "variant", one lacks the enum name, one has a
  // letter too many and one stops after "::". The lookup therefore needs the whole text, not a
  // prefix.
  for (const char* missing : {"struct PlanEvent::NodeFailed", "struct variant NodeFailed", "struct Plan",
                              "struct WorkflowCheckpointX", "struct variant PlanEvent::", ""}) {
    EXPECT_EQ(find_record_shape(missing), nullptr) << missing;
  }
  std::set<std::string> seen;
  for (const RecordShape& s : known_record_shapes()) {
    // The second member of insert's result is false for a text seen before, so a duplicate fails
    // here and is named.
    EXPECT_TRUE(seen.insert(s.expecting()).second) << s.expecting();
    EXPECT_GT(s.fields(), 0u) << s.expecting();
    // Addresses are compared, so the lookup must return the table's own entry, not a copy or
    // another entry with equal text.
    EXPECT_EQ(find_record_shape(s.expecting()), &s);
  }
}

}  // namespace
