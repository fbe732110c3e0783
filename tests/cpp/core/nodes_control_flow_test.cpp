// Control-flow nodes run as workflows through the Runtime on a ManualClock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/watch.hpp"
#include "core/nodes/control_flow/conditional_node.hpp"
#include "core/nodes/control_flow/control_flow_nodes.hpp"
#include "core/nodes/control_flow/retry_node.hpp"
#include "core/runtime/execution_context.hpp"
#include "node_workflow_harness.hpp"

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;
using testing::failure_text;
using testing::NodeWorkflowHarness;
using testing::outputs_of;

// Used as a duration and a retry limit to push the waiting nodes to the edge of their integer
// range.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

Value arr(std::initializer_list<Value> items) { return Value(Array(items)); }
Value obj(std::initializer_list<std::pair<std::string_view, Value>> entries) { return Value(ValueMap(entries)); }

// A row's expectation: the outputs of node "n", or the text of its failure.
struct Expect {
  // Decides how the row is judged: when set, even to an empty map, the run must succeed with
  // exactly these outputs, and `error` is not read.
  std::optional<ValueMap> outputs;
  std::string error;
};
Expect ok(ValueMap outputs) { return {std::move(outputs), {}}; }
Expect fails(std::string error) { return {std::nullopt, std::move(error)}; }

// Compares a run with its row. outputs_of() records a failure of its own when the run failed or
// node "n" has no outputs, so the success branch needs no separate assertion. The ASSERT in the
// other branch leaves this function alone, not the calling test, and guards the r.error() calls
// after it.
void check(const NodeWorkflowHarness::RunResult& r, const Expect& e) {
  if (e.outputs) {
    EXPECT_EQ(outputs_of(r, "n"), *e.outputs);
  } else {
    ASSERT_FALSE(r) << "expected failure: " << e.error;
    EXPECT_EQ(r.error().kind(), RuntimeExecutionError::Kind::NodeFailed);
    EXPECT_EQ(failure_text(r), e.error);
  }
}

// ---------------------------------------------------------------------------
// Registration

// A factory that only occupies `type_name` in a registry.
std::unique_ptr<NodeFactory> placeholder_factory(std::string type_name) {
  NodeMetadata m;
  m.type_name = std::move(type_name);
  return make_node_factory(std::move(m), [](ValueMap) { return NodeResult(Err(NodeError::internal("placeholder"))); });
}

TEST(ControlFlowRegistration, RegistersEightTypesWithTheirRecords) {
  NodeRegistry registry;
  ASSERT_TRUE(nodes::register_control_flow_nodes(registry));
  ASSERT_EQ(registry.size(), 8u);
  struct Row {
    const char* type;
    const char* version;
    // Compared as a vector, so the order of the tags counts as well as their text.
    std::vector<std::string> tags;
  };
  const std::vector<Row> rows = {
      {"SwitchNode", "0.1.0", {"control_flow", "switch", "routing"}},
      {"MergeNode", "0.1.0", {"control_flow", "merge", "combine"}},
      {"LoopNode", "0.1.0", {"control_flow", "loop", "iteration"}},
      {"ConditionalNode", "0.1.0", {"control_flow", "conditional", "if_else"}},
      {"WaitNode", "0.1.0", {"control_flow", "wait", "delay"}},
      {"ParallelNode", "0.1.0", {"control_flow", "parallel", "fork"}},
      {"ErrorHandlerNode", "0.1.0", {"control_flow", "error_handling", "fallback"}},
      {"RetryNode", "0.2.0", {"control_flow", "retry", "backoff"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // The record is a pointer into the registry, which stays alive for the whole test, as does
    // `node` below, whose parameter lists are also read through pointers.
    const NodeMetadata* m = registry.get_metadata(row.type);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->category, "control_flow");
    EXPECT_EQ(m->version, row.version);
    EXPECT_EQ(m->author, "Quorvel Authors");
    EXPECT_EQ(m->tags, row.tags);
    EXPECT_FALSE(m->description.empty());

    // The record lists parameters bare; instances add descriptions and
    // otherwise declare the same lists (RetryNode's `attempt` default aside).
    auto node = registry.create(row.type, {});
    ASSERT_TRUE(node) << node.error().to_string();
    EXPECT_EQ((*node)->type_name(), row.type);
    // Walks the inputs and then the outputs with the same checks. The pairs hold pointers, so the
    // lists are not copied and the comparison reads the originals.
    for (auto [declared, instance] : {std::pair{&m->inputs, &(*node)->input_params()},
                                      std::pair{&m->outputs, &(*node)->output_params()}}) {
      // Must stop the test on a mismatch, because the loop below indexes both lists with one
      // counter.
      ASSERT_EQ(declared->size(), instance->size());
      for (std::size_t i = 0; i < declared->size(); ++i) {
        const ParamDef& d = (*declared)[i];
        const ParamDef& p = (*instance)[i];
        EXPECT_FALSE(d.description.has_value()) << d.name.view();
        EXPECT_TRUE(p.description.has_value()) << p.name.view();
        EXPECT_EQ(d.name, p.name);
        EXPECT_EQ(d.param_type, p.param_type);
        EXPECT_EQ(d.required, p.required);
        // The one accepted difference in defaults: the record leaves `attempt` without a default,
        // while an instance declares 0. Both sides are pinned, so a change to either is noticed.
        if (std::string_view(row.type) == "RetryNode" && d.name.view() == "attempt") {
          EXPECT_FALSE(d.default_value.has_value());
          EXPECT_EQ(p.default_value, Value(0));
        } else {
          EXPECT_EQ(d.default_value, p.default_value) << d.name.view();
        }
      }
    }
  }
  EXPECT_TRUE(registry.get_metadata("MergeNode")->inputs.empty());
  EXPECT_EQ(registry.get_metadata("LoopNode")->inputs[0].param_type, ParamType::array(ParamType::Kind::Any));
  EXPECT_EQ(registry.get_metadata("LoopNode")->inputs[1].default_value, Value(100));
}

// Occupying a name from the middle of the registration order shows both halves of the rule: types
// before it stay registered, types after it are not reached.
TEST(ControlFlowRegistration, StopsAtTheFirstRefusedName) {
  NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(placeholder_factory("ConditionalNode")));
  auto r = nodes::register_control_flow_nodes(registry);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ConditionalNode");
  // Registered before the refusal: Switch, Merge, Loop; nothing after it.
  EXPECT_TRUE(registry.has_type("SwitchNode"));
  EXPECT_TRUE(registry.has_type("MergeNode"));
  EXPECT_TRUE(registry.has_type("LoopNode"));
  EXPECT_FALSE(registry.has_type("WaitNode"));
  EXPECT_FALSE(registry.has_type("RetryNode"));
  // The placeholder plus the three types registered before the refusal. Nothing is rolled back, so
  // a caller that sees this error holds a partly filled registry.
  EXPECT_EQ(registry.size(), 4u);
}

// The harness registry holds system nodes as well as control-flow nodes, so both groups are
// covered, including types added to them later.
TEST(ControlFlowRegistration, FactoriesIgnoreUnknownConfigurationKeys) {
  const auto registry = NodeWorkflowHarness::make_registry();
  for (const std::string& type : registry->list_types()) {
    EXPECT_TRUE(registry->create(type, {{"no_such_key", Value(1)}})) << type;
  }
}

// ---------------------------------------------------------------------------
// SwitchNode

struct SwitchCase {
  std::string name;
  ValueMap config;
  ValueMap inputs;
  Expect expect;
};

// A condition is matched by its text: 1 and "1" both find the key "1", and the names true and null
// work as keys. The failure message prints strings with quotes, so the condition x, looked up as
// x, is reported as '"x"'. The default applies when no key matches, but a missing condition fails
// before the default is considered.
std::vector<SwitchCase> switch_cases() {
  const Value one_case = obj({{"1", Value("one")}});
  // The keys "2" and "2.0" stand side by side so that the float 2.0 has a wrong entry to hit: it
  // must select "float", as its text keeps the point.
  const Value floats = obj({{"2", Value("int")}, {"2.0", Value("float")}, {"2.5", Value("half")}});
  return {
      {"integer_matches_text_key", {{"cases", one_case}}, {{"condition", Value(1)}},
       ok({{"matched", Value("one")}, {"data", Value()}})},
      {"string_matches_its_own_text", {{"cases", one_case}}, {{"condition", Value("1")}, {"data", Value(42)}},
       ok({{"matched", Value("one")}, {"data", Value(42)}})},
      {"whole_float_keeps_its_point", {{"cases", floats}}, {{"condition", Value(2.0)}},
       ok({{"matched", Value("float")}, {"data", Value()}})},
      {"fractional_float", {{"cases", floats}}, {{"condition", Value(2.5)}},
       ok({{"matched", Value("half")}, {"data", Value()}})},
      {"bool_key", {{"cases", obj({{"true", Value("yes")}})}}, {{"condition", Value(true)}},
       ok({{"matched", Value("yes")}, {"data", Value()}})},
      {"null_key", {{"cases", obj({{"null", Value("nothing")}})}}, {{"condition", Value(nullptr)}},
       ok({{"matched", Value("nothing")}, {"data", Value()}})},
      {"case_value_keeps_its_type", {{"cases", obj({{"a", Value(7)}})}}, {{"condition", Value("a")}},
       ok({{"matched", Value(7)}, {"data", Value()}})},
      {"default_branch", {{"cases", one_case}, {"default_branch", Value("fallback")}},
       {{"condition", Value(9)}, {"data", Value("d")}}, ok({{"matched", Value("fallback")}, {"data", Value("d")}})},
      {"no_match_no_default", {{"cases", one_case}}, {{"condition", Value("x")}},
       fails("node execution failed: no matching case for condition '\"x\"' and no default branch configured")},
      {"keys_are_case_sensitive", {{"cases", obj({{"A", Value(1)}})}}, {{"condition", Value("a")}},
       fails("node execution failed: no matching case for condition '\"a\"' and no default branch configured")},
      {"non_string_default_is_ignored", {{"default_branch", Value(5)}}, {{"condition", Value(2.0)}},
       fails("node execution failed: no matching case for condition '2.0' and no default branch configured")},
      {"empty_table", {{"cases", Value(ValueMap{})}}, {{"condition", arr({Value(1)})}},
       fails("node execution failed: no matching case for condition '[1]' and no default branch configured")},
      {"missing_condition_beats_default", {{"default_branch", Value("fallback")}}, {},
       fails("missing required input: condition")},
  };
}

class SwitchNodeTest : public ::testing::TestWithParam<SwitchCase> {};

// The configuration is fixed when the workflow is built and the inputs arrive with the run, so a
// row fails here in execution and not in creation.
TEST_P(SwitchNodeTest, Routes) {
  const SwitchCase& c = GetParam();
  NodeWorkflowHarness h;
  check(h.run(h.single("SwitchNode", c.config), c.inputs), c.expect);
}

// The row name becomes part of the test name. GoogleTest requires such names to be unique within
// the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchNodeTest, ::testing::ValuesIn(switch_cases()),
                         [](const auto& info) { return info.param.name; });

// Uses a builder directly, because single() records a test failure when the build fails, and here
// a failed build is the expected result. The bad table is refused at creation, before a run
// exists.
TEST(SwitchNodeCreation, CasesMustBeAnObject) {
  NodeWorkflowHarness h;
  WorkflowBuilder b;
  b.add_node("SwitchNode", "n", {{"cases", arr({Value("a")})}});
  auto wf = h.build(b);
  ASSERT_FALSE(wf);
  // The node's own error is wrapped in the workflow error, so it has to be taken out before its
  // text can be compared.
  const auto* failed = wf.error().get<WorkflowError::NodeCreationFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->source.to_string(), "invalid input 'cases': expected object, got non-object");
}

// ---------------------------------------------------------------------------
// ConditionalNode

struct TruthCase {
  std::string name;
  Value condition;
  // The expected truth value, which also decides whether the row expects "then" or "else".
  bool truthy;
};

class ConditionalNodeTest : public ::testing::TestWithParam<TruthCase> {};

// Checks each value twice, first through is_truthy() and then through a whole run, so the node
// cannot drift from the function it is expected to agree with.
TEST_P(ConditionalNodeTest, SelectsByTruthiness) {
  const TruthCase& c = GetParam();
  EXPECT_EQ(nodes::is_truthy(c.condition), c.truthy);
  NodeWorkflowHarness h;
  auto r = h.run(h.single("ConditionalNode", {{"if_value", Value("then")}, {"else_value", Value("else")}}),
                 {{"condition", c.condition}});
  EXPECT_EQ(outputs_of(r, "n"), (ValueMap{{"result", Value(c.truthy ? "then" : "else")}}));
}

// The edge rows are the reason for this table: negative zero is false like zero, NaN is true, and
// 5e-324, the smallest positive double, is true because there is no tolerance around zero. The
// one-byte value is built with an explicit length, since a plain C string would end at its zero
// byte and be empty. Containers are judged by size, so an array holding just 0 is true.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionalNodeTest,
    ::testing::Values(TruthCase{"null", Value(), false}, TruthCase{"false", Value(false), false},
                      TruthCase{"true", Value(true), true}, TruthCase{"zero", Value(0), false},
                      TruthCase{"minus_one", Value(-1), true}, TruthCase{"float_zero", Value(0.0), false},
                      TruthCase{"negative_zero", Value(-0.0), false}, TruthCase{"nan", Value(std::nan("")), true},
                      TruthCase{"tiny_float", Value(5e-324), true}, TruthCase{"empty_string", Value(""), false},
                      TruthCase{"string_false", Value("false"), true},
                      TruthCase{"empty_bytes", Value::bytes(""), false},
                      TruthCase{"bytes", Value::bytes(std::string_view("\0", 1)), true},
                      TruthCase{"empty_array", Value(Array{}), false},
                      TruthCase{"array_of_zero", arr({Value(0)}), true},
                      TruthCase{"empty_object", Value(ValueMap{}), false},
                      TruthCase{"object", obj({{"a", Value()}}), true}),
    [](const auto& info) { return info.param.name; });

// Supplies just the branch that is not selected. The result must then be null, so a caller can
// tell an unset value from the other branch. Here the values come as inputs, while the table above
// sets them in the configuration.
TEST(ConditionalNode, SelectedValueNeverFallsBackToTheOther) {
  NodeWorkflowHarness h;
  auto wf = h.single("ConditionalNode");
  check(h.run(wf, {{"condition", Value(true)}, {"else_value", Value("else")}}), ok({{"result", Value()}}));
  check(h.run(wf, {{"condition", Value(0)}, {"if_value", Value("then")}}), ok({{"result", Value()}}));
  check(h.run(wf, {{"if_value", Value("then")}}), fails("missing required input: condition"));
}

// ---------------------------------------------------------------------------
// MergeNode, LoopNode, ErrorHandlerNode, ParallelNode

struct ValueNodeCase {
  std::string name;
  std::string type;
  ValueMap config;
  ValueMap inputs;
  Expect expect;
};

// The loop rows pin how the limit is read: with three items, a limit of 2 gives two results and
// count 2, while -1 copies all three. A limit of 2.5 is not an integer, so the default of 100
// applies and again all three are copied. The error handler falls back on null, not on falsy
// values, so 0 is kept. Repeated branch names collapse into one key of the result object.
std::vector<ValueNodeCase> value_node_cases() {
  const Value abc = arr({Value("a"), Value("b"), Value("c")});
  const Value ab = arr({Value("a"), Value("b")});
  return {
      {"merge_drops_nulls", "MergeNode", {}, {{"b", Value(2)}, {"a", Value()}, {"c", Value("x")}},
       ok({{"merged", obj({{"b", Value(2)}, {"c", Value("x")}})}})},
      {"merge_nothing", "MergeNode", {}, {}, ok({{"merged", Value(ValueMap{})}})},

      {"loop_limit_2", "LoopNode", {}, {{"items", abc}, {"max_iterations", Value(2)}},
       ok({{"results", ab}, {"count", Value(2)}})},
      {"loop_limit_0", "LoopNode", {}, {{"items", abc}, {"max_iterations", Value(0)}},
       ok({{"results", Value(Array{})}, {"count", Value(0)}})},
      {"loop_negative_limit_copies_all", "LoopNode", {}, {{"items", abc}, {"max_iterations", Value(-1)}},
       ok({{"results", abc}, {"count", Value(3)}})},
      {"loop_limit_past_end", "LoopNode", {}, {{"items", abc}, {"max_iterations", Value(10)}},
       ok({{"results", abc}, {"count", Value(3)}})},
      {"loop_float_limit_means_100", "LoopNode", {{"max_iterations", Value(2.5)}}, {{"items", abc}},
       ok({{"results", abc}, {"count", Value(3)}})},
      {"loop_empty", "LoopNode", {}, {{"items", Value(Array{})}}, ok({{"results", Value(Array{})}, {"count", Value(0)}})},
      {"loop_not_an_array", "LoopNode", {}, {{"items", Value("abc")}},
       fails("invalid input 'items': expected array, got \"abc\"")},
      {"loop_missing_items", "LoopNode", {}, {}, fails("missing required input: items")},

      {"handler_keeps_zero", "ErrorHandlerNode", {}, {{"data", Value(0)}, {"fallback_value", Value(7)}},
       ok({{"result", Value(0)}, {"error", Value()}})},
      {"handler_null_data_falls_back", "ErrorHandlerNode", {}, {{"data", Value()}, {"fallback_value", Value(7)}},
       ok({{"result", Value(7)}, {"error", Value()}})},
      {"handler_null_fallback", "ErrorHandlerNode", {}, {{"fallback_value", Value()}},
       ok({{"result", Value()}, {"error", Value()}})},
      {"handler_nothing", "ErrorHandlerNode", {}, {}, ok({{"result", Value()}, {"error", Value()}})},

      {"parallel_forks", "ParallelNode", {{"branches", arr({Value("left"), Value("right")})}}, {{"data", Value(5)}},
       ok({{"results", obj({{"left", Value(5)}, {"right", Value(5)}})}})},
      {"parallel_repeated_name", "ParallelNode", {{"branches", arr({Value("a"), Value("a")})}},
       {{"data", arr({Value(1)})}}, ok({{"results", obj({{"a", arr({Value(1)})}})}})},
      {"parallel_no_branches", "ParallelNode", {}, {{"data", Value(5)}}, ok({{"results", Value(ValueMap{})}})},
      {"parallel_missing_data", "ParallelNode", {{"branches", arr({Value("a")})}}, {},
       fails("missing required input: data")},
  };
}

class ValueNodeTest : public ::testing::TestWithParam<ValueNodeCase> {};

TEST_P(ValueNodeTest, Executes) {
  const ValueNodeCase& c = GetParam();
  NodeWorkflowHarness h;
  check(h.run(h.single(c.type, c.config), c.inputs), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueNodeTest, ::testing::ValuesIn(value_node_cases()),
                         [](const auto& info) { return info.param.name; });

// Each row fails while the workflow is being built. For a list with a bad element the message
// shows that element, here 1 or null, and not the whole list.
TEST(ParallelNodeCreation, RefusesBadBranchLists) {
  const std::vector<std::pair<Value, std::string>> rows = {
      {arr({Value("a"), Value(1)}), "invalid input 'branches': expected array of strings, got array containing 1"},
      {arr({Value("a"), Value("b"), Value(nullptr)}),
       "invalid input 'branches': expected array of strings, got array containing null"},
      {Value("a"), "invalid input 'branches': expected array, got non-array"},
  };
  NodeWorkflowHarness h;
  for (const auto& [branches, text] : rows) {
    WorkflowBuilder b;
    b.add_node("ParallelNode", "n", {{"branches", branches}});
    auto wf = h.build(b);
    // Stops at the first list that is accepted, because wf.error() below needs a failed build.
    ASSERT_FALSE(wf) << branches.to_text();
    const auto* failed = wf.error().get<WorkflowError::NodeCreationFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->source.to_string(), text);
  }
}

// ---------------------------------------------------------------------------
// Waiting nodes: the run is driven one handler at a time and the clock is
// moved by hand, so every wait is observed exactly.

// Runs `wf` and expects it to wait `delay` (none: finish without waiting).
NodeWorkflowHarness::RunResult run_expecting_wait(NodeWorkflowHarness& h, std::shared_ptr<const Workflow> wf,
                                                  ValueMap inputs, std::optional<std::chrono::milliseconds> delay) {
  // Starting does not execute anything; the first drain below runs the handlers until the node is
  // finished or asleep on the manual clock.
  auto pending = h.start(std::move(wf), std::move(inputs));
  h.drain();
  // A delay of zero is treated like no delay: the run must already be complete after the first
  // drain, without the clock moving.
  if (delay && *delay > 0ms) {
    EXPECT_FALSE(pending->has_value()) << "finished without waiting";
    // Exactly one sleeper shows that the run is held up by the clock and by a single wait, not by
    // some other pending work.
    EXPECT_EQ(h.clock().sleepers(), 1u);
    // Stops one millisecond short and then adds the last one, which bounds the wait from both
    // sides. For 25ms the clock moves by 24, the run must still be pending, and it must finish
    // after 1 more.
    h.clock().advance(*delay - 1ms);
    h.drain();
    EXPECT_FALSE(pending->has_value()) << "finished before " << delay->count() << "ms";
    h.clock().advance(1ms);
    h.drain();
  }
  EXPECT_TRUE(pending->has_value()) << "still waiting";
  // A leftover sleeper would mean that a timer outlived the run that set it.
  EXPECT_EQ(h.clock().sleepers(), 0u);
  // The expectation above does not stop the function, so an empty optional must be caught here
  // before it is dereferenced.
  if (!pending->has_value()) return Err(RuntimeExecutionError::internal("still waiting"));
  return std::move(**pending);
}

struct RetryCase {
  std::string name;
  ValueMap config;
  ValueMap inputs;
  // The time the run must take on the manual clock. It is stated apart from the `delay_ms` output,
  // so a node that reports a delay without waiting for it fails.
  std::chrono::milliseconds wait;
  Expect expect;
};

// The outputs of a RetryNode whose data is "payload". `attempts` is the incoming attempt plus one,
// so a row with attempt 2 expects 3.
ValueMap retried(std::int64_t attempts, bool retry, std::int64_t delay) {
  return {{"result", Value("payload")}, {"attempts", Value(attempts)}, {"retry", Value(retry)}, {"delay_ms", Value(delay)}};
}

// An error turns into a failure once the attempt reaches max_retries, 3 by default, and this is
// checked first: with a limit of 0 even attempt 0 fails. Without an error the limit is not
// applied, so attempt 5 succeeds. At attempt 0 an error gives retry false and no wait; from
// attempt 1 on the delay starts at 100ms and doubles. Attempts that are negative or not integers
// count as 0.
std::vector<RetryCase> retry_cases() {
  const Value data("payload");
  const Value boom("boom");
  // A multiplier below 1 shrinks the delay: at attempt 3 it is 100 * 0.5 * 0.5 = 25ms. The limit
  // of 10 keeps attempt 3 from failing, as it would with the default of 3.
  const ValueMap slow{{"max_retries", Value(10)}, {"initial_delay_ms", Value(100)}, {"backoff_multiplier", Value(0.5)}};
  return {
      {"success_never_waits", {}, {{"data", data}, {"attempt", Value(5)}}, 0ms, ok(retried(6, true, 0))},
      {"null_error_is_success", {}, {{"data", data}, {"attempt", Value(2)}, {"error", Value()}}, 0ms,
       ok(retried(3, true, 0))},
      {"error_at_attempt_0", {}, {{"data", data}, {"error", boom}}, 0ms, ok(retried(1, false, 0))},
      {"error_at_attempt_1", {}, {{"data", data}, {"attempt", Value(1)}, {"error", boom}}, 100ms,
       ok(retried(2, true, 100))},
      {"error_at_attempt_2", {}, {{"data", data}, {"attempt", Value(2)}, {"error", boom}}, 200ms,
       ok(retried(3, true, 200))},
      {"error_at_attempt_3", {}, {{"data", data}, {"attempt", Value(3)}, {"error", boom}}, 0ms,
       fails("node execution failed: max retries exceeded (3 attempts)")},
      {"negative_attempt_is_0", {}, {{"data", data}, {"attempt", Value(-4)}, {"error", boom}}, 0ms,
       ok(retried(1, false, 0))},
      {"float_attempt_is_0", {}, {{"data", data}, {"attempt", Value(1.0)}, {"error", boom}}, 0ms,
       ok(retried(1, false, 0))},
      {"max_retries_0", {{"max_retries", Value(0)}}, {{"data", data}, {"error", boom}}, 0ms,
       fails("node execution failed: max retries exceeded (0 attempts)")},
      {"negative_max_retries_is_0", {{"max_retries", Value(-2)}}, {{"data", data}, {"error", boom}}, 0ms,
       fails("node execution failed: max retries exceeded (0 attempts)")},
      {"shrinking_backoff", slow, {{"data", data}, {"attempt", Value(3)}, {"error", boom}}, 25ms,
       ok(retried(4, true, 25))},
      {"integer_multiplier_is_ignored", {{"max_retries", Value(10)}, {"backoff_multiplier", Value(3)}},
       {{"data", data}, {"attempt", Value(3)}, {"error", boom}}, 400ms, ok(retried(4, true, 400))},
      {"negative_initial_delay_is_0", {{"initial_delay_ms", Value(-100)}},
       {{"data", data}, {"attempt", Value(2)}, {"error", boom}}, 0ms, ok(retried(3, true, 0))},
      {"missing_data", {}, {{"error", boom}}, 0ms, fails("missing required input: data")},
  };
}

class RetryNodeTest : public ::testing::TestWithParam<RetryCase> {};

// The wait is checked inside run_expecting_wait() and the outputs by check(), so a row can fail on
// its timing, its result or both.
TEST_P(RetryNodeTest, WaitsOutTheBackoff) {
  const RetryCase& c = GetParam();
  NodeWorkflowHarness h;
  check(run_expecting_wait(h, h.single("RetryNode", c.config), c.inputs, c.wait), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryNodeTest, ::testing::ValuesIn(retry_cases()),
                         [](const auto& info) { return info.param.name; });

// The delay is initial * multiplier ^ (attempt - 1), with attempt 0 giving 0. So 100, 2.0 and
// attempt 4 give 100 * 8 = 800, and 100, 1.5 and attempt 3 give 100 * 2.25 = 225. Results too
// large for 64 bits become the maximum, while negative and NaN products become 0. These cases must
// be settled before the conversion, because converting an out-of-range double to an integer is
// undefined behaviour.
TEST(RetryNodeBackoff, SaturatesInsteadOfOverflowing) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::uint64_t initial;
    double multiplier;
    // Unsigned, so attempt 0 needs its own treatment: subtracting 1 from it would wrap to the
    // largest exponent.
    std::uint32_t attempt;
    std::uint64_t expected;
  };
  for (const Row& r : std::vector<Row>{
           {100, 2.0, 0, 0},
           {100, 2.0, 1, 100},
           {100, 2.0, 4, 800},
           {100, 1.5, 3, 225},
           {100, 0.3, 2, 30},  // 100 * 0.3 = 30.000000000000004: truncated, not rounded
           {7, 0.1, 2, 0},     // 0.7 truncates to 0
           {kMax, 2.0, 2, kMax},
           {100, 1e300, 3, kMax},
           {100, inf, 2, kMax},
           {100, -2.0, 2, 0},
           {100, std::nan(""), 2, 0},
           {0, inf, 2, 0},  // 0 * inf is NaN
           {100, 2.0, std::numeric_limits<std::uint32_t>::max(), kMax},
       }) {
    EXPECT_EQ(nodes::backoff_delay_ms(r.initial, r.multiplier, r.attempt), r.expected)
        << r.initial << " * " << r.multiplier << " ^ (" << r.attempt << " - 1)";
  }
}

struct WaitCase {
  std::string name;
  std::optional<ValueMap> config;  // none: the node has no configuration at all
  ValueMap inputs;
  std::chrono::milliseconds wait;
  // Plain outputs instead of an Expect, as no row of this table expects a failure.
  ValueMap outputs;
};

class WaitNodeTest : public ::testing::TestWithParam<WaitCase> {};

// A row without a configuration reaches the node as an empty map, and the node then uses its
// default duration of 1000ms.
TEST_P(WaitNodeTest, WaitsThenForwards) {
  const WaitCase& c = GetParam();
  NodeWorkflowHarness h;
  check(run_expecting_wait(h, h.single("WaitNode", c.config.value_or(ValueMap{})), c.inputs, c.wait), ok(c.outputs));
}

// An integer input wins over the configuration, so 10 beats 50. A value of the wrong type is
// skipped, not converted: the input "10" leaves the configured 50ms in force, and the configured
// 5.0 leaves the default of 1000ms. A negative duration is clamped to zero and the run finishes at
// once. When `data` is not given it comes out as null.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitNodeTest,
    ::testing::Values(
        WaitCase{"input_overrides_config", ValueMap{{"duration_ms", Value(50)}},
                 {{"duration_ms", Value(10)}, {"data", Value(1)}}, 10ms, {{"data", Value(1)}}},
        WaitCase{"string_input_is_ignored", ValueMap{{"duration_ms", Value(50)}}, {{"duration_ms", Value("10")}},
                 50ms, {{"data", Value()}}},
        WaitCase{"factory_default", std::nullopt, {{"data", Value("x")}}, 1000ms, {{"data", Value("x")}}},
        WaitCase{"float_config_is_ignored", ValueMap{{"duration_ms", Value(5.0)}}, {}, 1000ms, {{"data", Value()}}},
        WaitCase{"zero", ValueMap{{"duration_ms", Value(0)}}, {{"data", Value(2)}}, 0ms, {{"data", Value(2)}}},
        WaitCase{"negative_is_zero", ValueMap{}, {{"duration_ms", Value(-5)}}, 0ms, {{"data", Value()}}}),
    [](const auto& info) { return info.param.name; });

// Delays too long for the clock must wait (saturated), never wrap into the
// past and finish at once; cancelling the run then ends the wait.
TEST(WaitingNodes, OverlongWaitsSaturateAndYieldToCancellation) {
  struct Row {
    const char* name;
    std::string type;
    ValueMap config;
    ValueMap inputs;
  };
  // The retry row has to get past the attempt limit first, so max_retries is also set to the
  // maximum; then attempt 40 with a multiplier of 1e300 drives the delay to saturation.
  const std::vector<Row> rows = {
      {"wait", "WaitNode", {}, {{"duration_ms", Value(kInt64Max)}}},
      {"retry", "RetryNode",
       {{"max_retries", Value(kInt64Max)}, {"initial_delay_ms", Value(kInt64Max)}, {"backoff_multiplier", Value(1e300)}},
       {{"data", Value(1)}, {"attempt", Value(40)}, {"error", Value("e")}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh harness for each row, so the counts of sleepers and cancelled runs below start from
    // zero.
    NodeWorkflowHarness h;
    auto pending = h.start(h.single(row.type, row.config), row.inputs);
    h.drain();
    // About 200 years. A signed 64-bit count of nanoseconds reaches roughly 292 years, so this
    // step itself still fits, while a delay that had wrapped into the past would have fired long
    // before.
    h.clock().advance(std::chrono::hours(24 * 365 * 200));
    h.drain();
    ASSERT_FALSE(pending->has_value());
    ASSERT_EQ(h.clock().sleepers(), 1u);

    // The return value of 1 confirms that the waiting run is still registered as in flight. The
    // run itself ends in the drain that follows, when its handlers get to see the cancellation.
    EXPECT_EQ(h.runtime().in_flight().cancel_all(CancelCause::Requested), 1u);
    h.drain();
    ASSERT_TRUE(pending->has_value());
    ASSERT_FALSE(**pending);
    EXPECT_EQ((*pending)->error().kind(), RuntimeExecutionError::Kind::Cancelled);
    // Cancelling must also remove the timer, or an entry that is due centuries later would stay in
    // the clock.
    EXPECT_EQ(h.clock().sleepers(), 0u);
  }
}

// Called outside a run, a waiting node still watches its own cancel token.
TEST(WaitingNodes, StopWaitingWhenTheirTokenIsCancelled) {
  const auto registry = NodeWorkflowHarness::make_registry();
  // Both rows must really wait: the first asks for a minute, and the second has an error at
  // attempt 2, which gives a 200ms delay under the defaults.
  const std::vector<std::pair<std::string, ValueMap>> rows = {
      {"WaitNode", {{"duration_ms", Value(60'000)}}},
      {"RetryNode", {{"data", Value(1)}, {"attempt", Value(2)}, {"error", Value("e")}}},
  };
  for (const auto& [type, inputs] : rows) {
    SCOPED_TRACE(type);
    boost::asio::io_context io;
    common::async::ManualClock clock;
    common::async::CancellationToken token;
    auto [state_tx, state_rx] = common::async::make_watch(RunState::Running);
    // execute() takes the context by reference and is a coroutine, so this object must live until
    // the coroutine ends. It is declared before `out` and stays in scope through the last drain,
    // as do the token and the clock passed to it.
    const ExecutionContext ctx("run-1", "n", token, nullptr, nullptr, std::nullopt, nullptr, state_rx, false, clock);
    auto node = registry->create(type, {});
    ASSERT_TRUE(node);

    auto out = common::async::testing::start(io, (*node)->execute(inputs, ctx));
    common::async::testing::drain(io);
    ASSERT_FALSE(out->has_value());
    // The clock is not advanced in this test, so the cancellation is what ends the wait.
    ASSERT_EQ(clock.sleepers(), 1u);

    token.cancel();
    common::async::testing::drain(io);
    ASSERT_TRUE(out->has_value());
    ASSERT_FALSE(**out);
    // At this level the error is the node's own, not the run error that the Runtime reports in the
    // test above.
    EXPECT_EQ((*out)->error().kind(), NodeError::Kind::Cancelled);
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

// ---------------------------------------------------------------------------
// A workflow that branches on a flag, waits and joins.

class RoutingWorkflowTest : public ::testing::TestWithParam<std::pair<bool, const char*>> {};

// The flag is turned into a name and the name into a lane: true gives "fast", which the switch
// maps to "lane-1". No branch of the graph is skipped; the choice is carried in the values, which
// is why the same five nodes run for both flags.
TEST_P(RoutingWorkflowTest, ChoiceTravelsInValues) {
  const auto [flag, lane] = GetParam();
  // Connected nodes get their configuration as inputs too; `cases` is not a
  // declared input of SwitchNode, so the undeclared-key check is off here.
  RuntimeConfig config;
  config.validate_node_params = false;
  NodeWorkflowHarness h(config);
  WorkflowBuilder b;
  // Entry point that passes the run inputs on, so `flag` and `payload` can be wired from it to
  // different nodes.
  b.add_node("NoOpNode", "in", {});
  b.add_node("ConditionalNode", "cond", {{"if_value", Value("fast")}, {"else_value", Value("slow")}});
  b.add_node("SwitchNode", "route", {{"cases", obj({{"fast", Value("lane-1")}, {"slow", Value("lane-2")}})}});
  b.add_node("WaitNode", "pause", {{"duration_ms", Value(30)}});
  // Named "n" like the single nodes above. It joins the two paths, and the target input names of
  // its connections, `lane` and `payload`, become the keys of the merged object.
  b.add_node("MergeNode", "n", {});
  b.add_connection("in", "flag", "cond", "condition");
  b.add_connection("cond", "result", "route", "condition");
  b.add_connection("in", "payload", "route", "data");
  // Sends the payload through the wait while the lane goes straight to the merge. The merge needs
  // both, so the run cannot finish before the 30ms have passed.
  b.add_connection("route", "data", "pause", "data");
  b.add_connection("route", "matched", "n", "lane");
  b.add_connection("pause", "data", "n", "payload");
  auto wf = h.build(b);
  ASSERT_TRUE(wf) << wf.error().to_string();

  auto r = run_expecting_wait(h, *wf, {{"flag", Value(flag)}, {"payload", arr({Value(1), Value(2)})}}, 30ms);
  EXPECT_EQ(outputs_of(r, "n"), (ValueMap{{"merged", obj({{"lane", Value(lane)}, {"payload", arr({Value(1), Value(2)})}})}}));
  // outputs_of() reports a failed run without stopping the test, so success is asserted here
  // before the result is dereferenced.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nodes_executed, 5u);
}

// No name function is given, so GoogleTest numbers these two cases by index.
INSTANTIATE_TEST_SUITE_P(Flags, RoutingWorkflowTest,
                         ::testing::Values(std::pair{true, "lane-1"}, std::pair{false, "lane-2"}));

}  // namespace
}  // namespace quorvel::core
