// The runtime's log events: the debug switch, and the run and node spans
// that events carry across suspensions.
#include <gtest/gtest.h>

#include <set>

#include "runtime_harness.hpp"

namespace quorvel::core::testing {
namespace {

namespace log = common::log;
using Names = std::vector<std::string>;

// Debug events are counted only when their target equals this string, so events from other targets
// cannot upset the exact comparison below.
constexpr std::string_view kRuntimeTarget = "quorvel_core::runtime";

// Base for both suites. It supplies the branching workflow they suspend in and a lookup for event
// fields.
class RuntimeLogTest : public RuntimeHarness {
 protected:
  // Raising the stderr level only quiets the test output; the capture sink still receives the
  // Debug and Trace events that the tests below expect.
  void SetUp() override { log::set_stderr_level(log::Level::Error); }

  // a -> (s1, s2): the two sleepers suspend together in level 1.
  std::shared_ptr<const Workflow> fan_out() {
    // Both sleepers take their input from "a", so neither can start before it ends. Their sleeps
    // are equal, 1000 ms, so a single advance of one second finishes both.
    WorkflowBuilder b;
    b.add_node("Echo", "a", {});
    b.add_node("Sleep", "s1", ValueMap{{"sleep_ms", Value(1'000)}});
    b.add_node("Sleep", "s2", ValueMap{{"sleep_ms", Value(1'000)}});
    b.add_connection("a", "value", "s1", "value");
    b.add_connection("a", "value", "s2", "value");
    return build(b);
  }

  // Returns the value of the first field with this key, or the marker "<absent>", which lets a
  // test assert that a field is present without a separate lookup.
  std::string field(const log::Event& e, std::string_view key) {
    for (const auto& f : e.fields)
      if (f.key == key) return f.value;
    return "<absent>";
  }
};

class DebugSwitchTest : public RuntimeLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DebugSwitchTest, DebugEventsAppearOnlyWithDebug) {
  const bool debug = GetParam();
  // The sink goes in before the runtime is built and run, so the first event of the run is
  // captured too.
  auto capture = log::CaptureSink::install();
  RuntimeConfig config;
  config.debug = debug;
  Runtime& rt = runtime(config);
  ASSERT_TRUE(run(rt, chain({{"Echo", "a"}, {"Echo", "b"}})).ok());

  // A multiset, because repeats matter: the chain a -> b has two levels of one node each, so the
  // level and node messages must appear exactly twice.
  std::multiset<std::string> seen;
  for (const auto& e : capture->events())
    if (e.level == log::Level::Debug && e.target == kRuntimeTarget) seen.insert(e.message);
  const std::multiset<std::string> switched{"starting workflow execution", "executing level", "executing level",
                                            "executing node",              "executing node",  "node completed",
                                            "node completed",              "workflow execution completed"};
  // Keeps only the messages listed above. A missing or surplus copy of one of them fails the test,
  // while other debug messages of the runtime do not.
  std::multiset<std::string> got_switched;
  for (const auto& m : seen)
    if (switched.contains(m)) got_switched.insert(m);
  EXPECT_EQ(got_switched, debug ? switched : std::multiset<std::string>{});
  // This one is not behind the switch.
  EXPECT_EQ(seen.count("recording terminal transition"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Debug, DebugSwitchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

// One way of starting a run, with the spans expected around it, outermost first.
struct SpanCase {
  const char* name;
  bool with_opts;  // execute_with_opts has no "execute" span of its own
  Names run_spans;
};

class RuntimeSpanTest : public RuntimeLogTest, public ::testing::WithParamInterface<SpanCase> {};

// Every event of a run names its spans, and each node step's events name
// that step's span alone, though the steps of a level interleave.
TEST_P(RuntimeSpanTest, EventsCarryTheRunAndNodeSpans) {
  const SpanCase& c = GetParam();
  auto capture = log::CaptureSink::install();
  RuntimeConfig config;
  config.debug = true;
  Runtime& rt = runtime(config);
  // The run is only started here, since its sleepers suspend it; the advance below lets it finish.
  auto pending = c.with_opts ? start(rt, fan_out(), {}, ExecuteOpts{}) : start(rt, fan_out());
  advance(1s);
  ASSERT_TRUE(pending->result.has_value() && pending->result->ok());
  const std::string run_id = (*pending->result)->run_id;

  // A node step adds one span inside those of the run, so "execute" expects execute,
  // workflow_execution, node_execution.
  Names node_spans = c.run_spans;
  node_spans.push_back("node_execution");
  const auto events = capture->events();
  // Filled by the nodes' own events, to prove at the end that the span check for "node says hi"
  // ran for all three nodes and was not passed by default.
  std::set<std::string> said_hi;
  int enters = 0;
  int exits = 0;
  for (const auto& e : events) {
    SCOPED_TRACE(e.to_string());
    if (e.message == "node says hi") {
      EXPECT_EQ(e.spans, node_spans);
      // The node's own context carries its step's span.
      EXPECT_EQ(field(e, "span_node_id"), field(e, "node_id"));
      said_hi.insert(field(e, "node_id"));
    } else if (e.message == "node completed") {
      EXPECT_EQ(e.spans, node_spans);
    } else if (e.message == "executing node" || e.message == "starting workflow execution" ||
               e.message == "executing level" || e.message == "recording terminal transition" ||
               e.message == "workflow execution completed") {
      // These events belong to the run, not to a step. Even "executing node" comes before its
      // node_execution span is entered, so node_spans would be wrong here.
      EXPECT_EQ(e.spans, c.run_spans);
    } else if (e.message == "enter node_execution") {
      ++enters;
      EXPECT_EQ(e.level, log::Level::Trace);
      EXPECT_EQ(e.spans, node_spans);
      EXPECT_NE(field(e, "node_id"), "<absent>");
      EXPECT_EQ(field(e, "node_type"), field(e, "node_id") == "a" ? "Echo" : "Sleep");
    } else if (e.message == "exit node_execution") {
      ++exits;
      EXPECT_EQ(e.spans, node_spans);
    } else if (e.message == "enter workflow_execution") {
      EXPECT_EQ(field(e, "run_id"), run_id);
      EXPECT_EQ(field(e, "workflow_id").size(), 16u);  // the workflow hash
    }
  }
  EXPECT_EQ(said_hi, (std::set<std::string>{"a", "s1", "s2"}));
  // Three nodes give three enters and three exits. Resuming a suspended sleeper must therefore not
  // log its span a second time.
  EXPECT_EQ(enters, 3);
  EXPECT_EQ(exits, 3);
  EXPECT_EQ(capture->find("exit workflow_execution").size(), 1u);
  EXPECT_EQ(capture->find("enter execute").size(), c.with_opts ? 0u : 1u);
  // Once the run is over, no span may remain current on the test's thread, or it would leak into
  // later events.
  EXPECT_TRUE(log::current_spans().empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, RuntimeSpanTest,
                         ::testing::Values(SpanCase{"execute", false, {"execute", "workflow_execution"}},
                                           SpanCase{"execute_with_opts", true, {"workflow_execution"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::core::testing
