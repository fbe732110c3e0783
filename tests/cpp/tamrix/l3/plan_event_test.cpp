/*
 * Reads plan events from JSON text and compares what is written back, so differing input forms are
 * shown to end in one output form. Refused input is checked by its full message, including the
 * position.
 */
#include "tamrix/l3/plan_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorvel::tamrix::l3;

// Folds both outcomes into one string, so accepted and refused input can share a table.
std::string written(std::string_view text) {
  auto e = read_plan_event(text);
  if (!e) return "error: " + plan_event_error_text(e.error());
  std::string out;
  write_plan_event(out, *e);
  return out;
}

TEST(PlanEvent, ReadsAndWritesEachForm) {
  struct Case {
    std::string in, out;
  };
  // Inputs may use arrays, reordered keys or unknown keys; output has named fields in a fixed
  // order. Columns count from one: in the empty NodeReady object, column 15 is the inner closing
  // brace.
  const std::vector<Case> cases = {
      {R"("PlanSuspended")", R"("PlanSuspended")"},
      {R"({"PlanResumed":null})", R"("PlanResumed")"},
      {R"({"NodeHeld":["n","r",{"Blocked":null}]})", R"({"NodeHeld":{"node_id":"n","reason":"r","zone":"Blocked"}})"},
      {R"({"NodeFailed":{"retryable":false,"x":1,"error":"e","node_id":"a"}})",
       R"({"NodeFailed":{"node_id":"a","error":"e","retryable":false}})"},
      {R"({"PlanFailed":{"failed_nodes":["a","a"],"reason":"r"}})",
       R"({"PlanFailed":{"failed_nodes":["a","a"],"reason":"r"}})"},
      {R"("NodeReady")", "error: invalid type: unit variant, expected struct variant"},
      {R"({"NodeReady":{}})", "error: missing field `node_id` at line 1 column 15"},
      {R"({"NodeRetrying":["a",1]})", "error: invalid length 2, expected struct variant PlanEvent::NodeRetrying "
                                      "with 3 elements at line 1 column 23"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.in), c.out) << c.in;
}

TEST(PlanEvent, CriticalVariantsAndTreeForm) {
  auto held = read_plan_event(R"({"NodeBlocked":{"node_id":"n","dimension":"d","detail":"x"}})");
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held->is_governance_critical());
  EXPECT_EQ(held->name(), "NodeBlocked");
  std::string out;
  quorvel::core::json::write(out, plan_event_value(*held));
  // The tree form sorts its keys, so detail comes before node_id.
  EXPECT_EQ(out, R"({"NodeBlocked":{"detail":"x","dimension":"d","node_id":"n"}})");
  auto warning = read_plan_event(R"({"EnvelopeWarning":["n","d",1,"Held"]})");
  ASSERT_TRUE(warning.ok());
  // A warning is not critical even when its zone is Held.
  EXPECT_FALSE(warning->is_governance_critical());
}

}  // namespace
