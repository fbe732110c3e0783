/*
 * Checks the JSON form of plan node states and suspension records in both directions. Values are
 * written, compared with the exact text, read back and compared with the original, so a change on
 * one side only shows up. A second table feeds the reader other forms and expects it to accept
 * them or to fail with a given reason.
 */
#include "tamrix/l3/plan_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value/json_record.hpp"

namespace {

using namespace quorvel::tamrix::l3;
using quorvel::core::Value;
namespace json = quorvel::core::json;

// Output and text are independent of the kind here, so a caller sets only the one its kind writes.
// An omitted output is a null value.
PlanNodeState node(PlanNodeState::Kind kind, Value output = {}, std::string text = {}) {
  PlanNodeState s;
  s.kind = kind;
  s.output = std::move(output);
  s.text = std::move(text);
  return s;
}

std::string written(const PlanNodeState& s) {
  std::string out;
  write_node_state(out, s);
  return out;
}

TEST(PlanJson, NodeStatesWriteAndReadBack) {
  using K = PlanNodeState::Kind;
  // Kinds without data are written as a bare string, the others as an object with one key.
  // Completed without a result still writes its output, as null, so the field is present on
  // reading.
  const struct {
    PlanNodeState state;
    const char* text;
  } cases[] = {
      {node(K::Pending), R"("Pending")"},
      {node(K::Ready), R"("Ready")"},
      {node(K::Running), R"("Running")"},
      {node(K::Completed, Value(std::int64_t{42})), R"({"Completed":{"output":42}})"},
      {node(K::Completed), R"({"Completed":{"output":null}})"},
      {node(K::Failed, {}, "boom \"x\""), R"({"Failed":{"error":"boom \"x\""}})"},
      {node(K::Skipped, {}, "optional"), R"({"Skipped":{"reason":"optional"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.state), c.text);
    auto read = json::read_document<PlanNodeState>(c.text, read_node_state);
    ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.state) << c.text;
    EXPECT_EQ(node_state_label(c.state.kind), node_state_label(read->kind));
  }
}

TEST(PlanJson, NodeStateReaderTakesTheOtherFormsAndRefusesTheRest) {
  const struct {
    const char* text;
    // Looked up as a part of the full message, so rows need not repeat the position.
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {R"({"Ready":null})", nullptr},
      {R"({"Failed":["e"]})", nullptr},
      {R"({"Skipped":{"reason":"r","other":1}})", nullptr},
      {R"("pending")", "unknown variant `pending`"},
      {R"("Failed")", "invalid type"},
      {R"({"Failed":{"error":1}})", "invalid type"},
      {R"({"Failed":{}})", "missing field `error`"},
      {R"({"Failed":{"error":"a","error":"b"}})", "duplicate field `error`"},
      {R"({"Ready":null,"Running":null})", ""},
      {R"({"Ready":{}})", "invalid type"},
      {R"("Ready" 1)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = json::read_document<PlanNodeState>(c.text, read_node_state);
    if (c.reason == nullptr) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().to_string().find(c.reason), std::string::npos) << read.error().to_string();
    }
  }
}

TEST(PlanJson, SuspensionRecordWithoutContextWritesNull) {
  SuspensionRecord r;
  // The meaning of first and second depends on the kind: for this one they are written as
  // breaker_id and triggering_node.
  r.reason.kind = SuspensionReason::Kind::CircuitBreakerTripped;
  r.reason.first = "cb";
  r.reason.second = "n";
  r.running_nodes = {"a"};
  std::string out;
  write_suspension_record(out, r);
  EXPECT_EQ(out,
            R"({"reason":{"kind":"circuit_breaker_tripped","breaker_id":"cb","triggering_node":"n"},)"
            R"("suspended_at":"1970-01-01T00:00:00Z","running_nodes":["a"],"ready_nodes":[],"pending_nodes":[],)"
            R"("resume_context":null})");
  auto read = json::read_document<SuspensionRecord>(out, read_suspension_record);
  ASSERT_TRUE(read) << read.error().to_string();
  // Equality shows that a null resume_context reads back as an absent one, and that the unset time
  // survives as the 1970 epoch.
  EXPECT_EQ(*read, r);
}

}  // namespace
