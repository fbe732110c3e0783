// The workflow registry: names kept unique, the two refusal texts, and runs
// through the engine by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "common/async/clock.hpp"
#include "core/node/node_registry.hpp"
#include "core/nodes/builtin_nodes.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "vorda/platform/vorda.hpp"
#include "vorda/registry/workflow_registry.hpp"
#include "vorda_test_kit.hpp"

namespace quorvel::vorda {
namespace {

std::shared_ptr<const core::NodeRegistry> builtin_registry() {
  auto registry = std::make_shared<core::NodeRegistry>();
  EXPECT_TRUE(core::nodes::register_builtin_nodes(*registry).ok());
  return registry;
}

// `n` NoOp nodes in a chain.
std::shared_ptr<const core::Workflow> chain(const core::NodeRegistry& nodes, int n) {
  core::WorkflowBuilder builder;
  for (int i = 0; i < n; ++i) {
    builder.add_node("NoOpNode", "n" + std::to_string(i), {});
    if (i > 0) builder.add_connection("n" + std::to_string(i - 1), "data", "n" + std::to_string(i), "data");
  }
  auto built = builder.build(nodes);
  EXPECT_TRUE(built.ok()) << (built ? "" : built.error().to_string());
  return built ? built.value() : nullptr;
}

TEST(WorkflowRegistry, KeepsTheFirstEntryWhenANameComesTwice) {
  auto nodes = builtin_registry();
  common::async::ManualClock clock(common::async::SystemTime{std::chrono::seconds(1'700'000'000)});
  WorkflowRegistry registry(clock);
  auto first = chain(*nodes, 2);
  ASSERT_TRUE(registry.register_workflow("w", first, "first").ok());
  clock.advance(std::chrono::seconds(5));
  auto again = registry.register_workflow("w", chain(*nodes, 3), "second");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), "duplicate handler name: workflow 'w' is already registered");
  const RegisteredWorkflow* kept = registry.find("w");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->workflow, first);
  EXPECT_EQ(kept->description, "first");
  EXPECT_EQ(kept->registered_at.to_rfc3339_offset(), "2023-11-14T22:13:20+00:00");
  EXPECT_TRUE(kept->metadata.empty());
  EXPECT_EQ(registry.count(), 1u);
}

TEST(WorkflowRegistry, RemovesOnceAndThenSaysNotFound) {
  auto nodes = builtin_registry();
  WorkflowRegistry registry;
  const auto missing = registry.remove("x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "handler not found: Workflow 'x' not found in registry");
  // The empty name is a name like any other.
  for (const char* name : {"", "x"}) {
    ASSERT_TRUE(registry.register_workflow(name, chain(*nodes, 1)).ok()) << name;
    auto gone = registry.remove(name);
    ASSERT_TRUE(gone.ok()) << name;
    EXPECT_EQ(gone.value().name, name);
    EXPECT_FALSE(gone.value().description.has_value());
    EXPECT_FALSE(registry.remove(name).ok()) << name;
  }
  EXPECT_EQ(registry.count(), 0u);
}

TEST(WorkflowRegistry, ListsEveryEntryInNoPromisedOrder) {
  auto nodes = builtin_registry();
  WorkflowRegistry registry;
  EXPECT_TRUE(registry.list().empty());
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(registry.register_workflow(name, chain(*nodes, 1)).ok());
  std::vector<std::string> names;
  for (const RegisteredWorkflow* entry : registry.list()) names.push_back(entry->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(registry.find("A"), nullptr);
}

TEST(WorkflowRegistry, RunsTheNamedWorkflowOnTheEngine) {
  auto nodes = builtin_registry();
  auto engine = std::make_shared<core::Runtime>(core::RuntimeConfig{}.resolved(), nodes);
  WorkflowRegistry registry;
  ASSERT_TRUE(registry.register_workflow("three", chain(*nodes, 3)).ok());
  core::ValueMap inputs;
  inputs.insert("data", core::Value(7));
  auto run = testing::run_task(registry.execute("three", engine, inputs));
  ASSERT_TRUE(run.ok()) << run.error().to_string();
  EXPECT_EQ(run.value().nodes_executed, 3u);
  EXPECT_FALSE(run.value().run_id.empty());

  auto missing = testing::run_task(registry.execute("nope", engine, {}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "handler not found: Workflow 'nope' not found in registry");
}

TEST(WorkflowRegistry, EveryPlatformRecordHasItsOwn) {
  auto nodes = builtin_registry();
  Vorda one = vorda_default_state();
  Vorda two = vorda_default_state();
  ASSERT_TRUE(one.workflows.register_workflow("w", chain(*nodes, 1)).ok());
  EXPECT_EQ(one.workflows.count(), 1u);
  EXPECT_EQ(two.workflows.count(), 0u);
}

}  // namespace
}  // namespace quorvel::vorda
