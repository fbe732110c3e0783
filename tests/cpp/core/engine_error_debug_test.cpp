// The debug renderings and causes of the engine's three error types: a node's
// NodeError, the builder's WorkflowError and a run's RuntimeExecutionError.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "common/debug_render.hpp"
#include "core/node/node_error.hpp"
#include "core/runtime/runtime_error.hpp"
#include "core/workflow/workflow_error.hpp"

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;
using common::debug_string;

// Both strings are complete before the checking loop starts, since each table calls debug_string
// while it is being built.
struct Case {
  std::string rendered;
  std::string expected;
};

// Text fields are quoted and escaped, so a tab appears as a backslash and a t. The `got` field
// already holds rendered text, and its inner quotes are therefore escaped once more. Durations
// take the largest unit that leaves a non-zero whole part, with a decimal fraction if needed:
// 1500ms gives 1.5s, 250ms stays as it is, and 1ms + 1ns gives 1.000001ms.
TEST(EngineErrorDebug, NodeErrorRendersEveryVariantWithItsFieldsInOrder) {
  // The expected texts are mostly raw strings, so a backslash in them is a literal character of
  // the output. The InvalidInput row needs the x delimiter because its text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {debug_string(NodeError::missing_input("text")), R"(MissingInput { name: "text" })"},
      {debug_string(NodeError::invalid_input("n", "integer", R"(String("x"))")),
       R"x(InvalidInput { name: "n", expected: "integer", got: "String(\"x\")" })x"},
      {debug_string(NodeError::execution_failed("m")), R"(ExecutionFailed { message: "m", source: None })"},
      // A nested error renders in its own form; a text source as a text.
      {debug_string(NodeError::execution_failed("outer", error_source(NodeError::timeout(5ns)))),
       R"(ExecutionFailed { message: "outer", source: Some(Timeout { duration: 5ns }) })"},
      {debug_string(NodeError::execution_failed("m", source_text("disk \"full\"\n"))),
       R"(ExecutionFailed { message: "m", source: Some("disk \"full\"\n") })"},
      {debug_string(NodeError::timeout(1500ms)), "Timeout { duration: 1.5s }"},
      {debug_string(NodeError::timeout(250ms)), "Timeout { duration: 250ms }"},
      {debug_string(NodeError::timeout(1ms + 1ns)), "Timeout { duration: 1.000001ms }"},
      {debug_string(NodeError::timeout(0ns)), "Timeout { duration: 0ns }"},
      {debug_string(NodeError::resource_limit("memory", "1 GiB")),
       R"(ResourceLimit { resource: "memory", limit: "1 GiB" })"},
      {debug_string(NodeError::unknown_parameters("LogNode", {"lvl", "x"}, {})),
       R"(UnknownParameters { node_type: "LogNode", unknown: ["lvl", "x"], declared: [] })"},
      {debug_string(NodeError::cancelled()), "Cancelled"},
      {debug_string(NodeError::soft_time_limit_exceeded()), "SoftTimeLimitExceeded"},
      {debug_string(NodeError::internal("a\tb")), R"(Internal { message: "a\tb" })"},
      // Field-less variants stay bare in the pretty form too.
      {debug_string(NodeError::cancelled(), true), "Cancelled"},
      {debug_string(NodeError::missing_input("x"), true), "MissingInput {\n    name: \"x\",\n}"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and no row label is needed because the
  // printed strings start with the variant name.
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

// The source of NodeCreationFailed is mandatory, so it is rendered directly, without the Some(...)
// that surrounds the optional source of ExecutionFailed. An empty list stays "[]" on one line even
// in the pretty form.
TEST(EngineErrorDebug, WorkflowErrorRendersEveryVariantNestingItsNodeError) {
  const Case cases[] = {
      {debug_string(WorkflowError::unknown_node_type("Nope")), R"(UnknownNodeType { type_name: "Nope" })"},
      {debug_string(WorkflowError::duplicate_node_id("a")), R"(DuplicateNodeId { node_id: "a" })"},
      {debug_string(WorkflowError::invalid_connection("a", "out", "b", "in", "no such input")),
       R"(InvalidConnection { source_node: "a", source_output: "out", target_node: "b", target_input: "in", )"
       R"(reason: "no such input" })"},
      {debug_string(WorkflowError::cycle_detected({})), "CycleDetected { nodes: [] }"},
      {debug_string(WorkflowError::cycle_detected({"a", "b"})), R"(CycleDetected { nodes: ["a", "b"] })"},
      {debug_string(WorkflowError::disconnected_graph(3)), "DisconnectedGraph { components: 3 }"},
      {debug_string(WorkflowError::node_creation_failed("n", "T", NodeError::missing_input("x"))),
       R"(NodeCreationFailed { node_id: "n", type_name: "T", source: MissingInput { name: "x" } })"},
      {debug_string(WorkflowError::empty_workflow()), "EmptyWorkflow"},
      {debug_string(WorkflowError::cycle_detected({}), true), "CycleDetected {\n    nodes: [],\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

// The compact form stays on one line at any depth, as the row with three nested errors shows. A
// cancellation without an argument counts as Requested, and the cause is printed as a bare name
// without quotes. An empty message still prints its quotes, which keeps it distinct from a missing
// value.
TEST(EngineErrorDebug, RuntimeExecutionErrorRendersEveryVariantWithItsSources) {
  const Case cases[] = {
      {debug_string(RuntimeExecutionError::build_failed(WorkflowError::empty_workflow())),
       "BuildFailed { source: EmptyWorkflow }"},
      {debug_string(RuntimeExecutionError::build_failed(
           WorkflowError::node_creation_failed("n", "T", NodeError::execution_failed("m")))),
       R"(BuildFailed { source: NodeCreationFailed { node_id: "n", type_name: "T", source: ExecutionFailed { )"
       R"(message: "m", source: None } } })"},
      {debug_string(RuntimeExecutionError::node_failed("fetch", NodeError::cancelled())),
       R"(NodeFailed { node_id: "fetch", source: Cancelled })"},
      {debug_string(RuntimeExecutionError::timeout(30s)), "Timeout { duration: 30s }"},
      {debug_string(RuntimeExecutionError::cancelled(CancelCause::DrainTimeout)), "Cancelled { cause: DrainTimeout }"},
      {debug_string(RuntimeExecutionError::cancelled()), "Cancelled { cause: Requested }"},
      {debug_string(RuntimeExecutionError::run_already_active("r-1")), R"(RunAlreadyActive { run_id: "r-1" })"},
      {debug_string(RuntimeExecutionError::tenant_required("execute_keyed")),
       R"(TenantRequired { entry_point: "execute_keyed" })"},
      {debug_string(RuntimeExecutionError::internal("")), R"(Internal { message: "" })"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

// Every level of a nested chain is four blanks deeper, every field line ends
// in a comma, and an optional source opens its own parenthesised block.
TEST(EngineErrorDebug, ThePrettyFormIndentsEachNestedErrorALevelDeeper) {
  // Chains all three error types and ends in an optional source, so one value covers both ways of
  // nesting. Some( takes a level of its own: MissingInput stands at 16 blanks and its name field
  // at 20.
  const auto error = RuntimeExecutionError::build_failed(WorkflowError::node_creation_failed(
      "n", "T", NodeError::execution_failed("m", error_source(NodeError::missing_input("x")))));
  EXPECT_EQ(debug_string(error, true),
            "BuildFailed {\n"
            "    source: NodeCreationFailed {\n"
            "        node_id: \"n\",\n"
            "        type_name: \"T\",\n"
            "        source: ExecutionFailed {\n"
            "            message: \"m\",\n"
            "            source: Some(\n"
            "                MissingInput {\n"
            "                    name: \"x\",\n"
            "                },\n"
            "            ),\n"
            "        },\n"
            "    },\n"
            "}");
}

// Walks the causes one link at a time. NodeError and WorkflowError answer with a pointer that is
// null when nothing is wrapped, while RuntimeExecutionError can wrap either of two types and
// answers with a variant.
TEST(EngineErrorCause, EachErrorAnswersTheErrorItWrapsOrNone) {
  // NodeError: only an ExecutionFailed with a source has a cause.
  const NodeError inner = NodeError::execution_failed("inner", source_text("root"));
  // Gives a chain of three links: outer, inner, and the text "root".
  const NodeError outer = NodeError::execution_failed("outer", error_source(inner));
  ASSERT_NE(outer.cause(), nullptr);
  // The display text names only the error's own message; the deeper "root" has to be reached
  // through source().
  EXPECT_EQ(outer.cause()->to_string(), "node execution failed: inner");
  // The wrapped error keeps its type, so a caller can get the NodeError back and not just its
  // text.
  ASSERT_NE(outer.cause()->get<NodeError>(), nullptr);
  // A held NodeError's own source is that error's cause.
  ASSERT_NE(outer.cause()->source(), nullptr);
  EXPECT_EQ(outer.cause()->source()->to_string(), "root");
  // A text source ends the chain, so a loop that follows source() stops at null.
  EXPECT_EQ(outer.cause()->source()->source(), nullptr);
  // The first entry is an ExecutionFailed without a source: the variant alone does not decide
  // whether there is a cause.
  for (const NodeError& none : {NodeError::execution_failed("m"), NodeError::missing_input("x"),
                                NodeError::timeout(1s), NodeError::cancelled(), NodeError::internal("x")}) {
    EXPECT_EQ(none.cause(), nullptr) << none.to_string();
  }

  // WorkflowError: only NodeCreationFailed, and the cause is its own field.
  const WorkflowError creation = WorkflowError::node_creation_failed("n", "T", NodeError::missing_input("x"));
  ASSERT_NE(creation.cause(), nullptr);
  // Compares addresses, not contents: the cause points into `creation` itself, so it must not be
  // used after that error is gone.
  EXPECT_EQ(creation.cause(), &creation.get<WorkflowError::NodeCreationFailed>()->source);
  for (const WorkflowError& none : {WorkflowError::empty_workflow(), WorkflowError::cycle_detected({"a"}),
                                    WorkflowError::disconnected_graph(2), WorkflowError::duplicate_node_id("a")}) {
    EXPECT_EQ(none.cause(), nullptr) << none.to_string();
  }

  // RuntimeExecutionError: BuildFailed gives its WorkflowError, NodeFailed its NodeError.
  const auto build = RuntimeExecutionError::build_failed(creation);
  // The variant is kept in a local because std::get_if takes the address of a variant and returns
  // a pointer into it; a temporary would not do.
  const auto build_cause = build.cause();
  const auto* built = std::get_if<const WorkflowError*>(&build_cause);
  ASSERT_NE(built, nullptr);
  // The expected address is the field inside `build`, not `creation`, from which it was made.
  EXPECT_EQ(*built, &build.get<RuntimeExecutionError::BuildFailed>()->source);
  // Two steps down, from the run's error through the builder's to the node's, the original message
  // is still readable.
  EXPECT_EQ((*built)->cause()->to_string(), "missing required input: x");

  const auto node = RuntimeExecutionError::node_failed("a", outer);
  const auto node_cause = node.cause();
  const auto* failed = std::get_if<const NodeError*>(&node_cause);
  ASSERT_NE(failed, nullptr);
  // As with BuildFailed, the pointer leads to the field held by the error, so `node` has to
  // outlive its use.
  EXPECT_EQ(*failed, &node.get<RuntimeExecutionError::NodeFailed>()->source);

  // Variants that wrap nothing answer std::monostate, not a null pointer of one of the two error
  // types, so a caller can tell "no cause" from the variant's alternative alone.
  for (const auto& none : {RuntimeExecutionError::timeout(1s), RuntimeExecutionError::cancelled(),
                           RuntimeExecutionError::run_already_active("r"), RuntimeExecutionError::tenant_required("e"),
                           RuntimeExecutionError::internal("x")}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(none.cause())) << none.to_string();
  }
}

// A disconnected graph keeps its count in the display text as well.
TEST(EngineErrorCause, DisconnectedGraphDisplaysItsComponentCount) {
  // The count appears in both renderings but in different words: "2 components" in the display
  // text, "components: 2" in the debug form.
  const auto e = WorkflowError::disconnected_graph(2);
  EXPECT_EQ(e.kind(), WorkflowError::Kind::DisconnectedGraph);
  EXPECT_EQ(e.kind_name(), "DisconnectedGraph");
  EXPECT_EQ(e.to_string(), "workflow graph is disconnected: 2 components");
}

}  // namespace
}  // namespace quorvel::core
