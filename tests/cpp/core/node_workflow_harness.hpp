// Runs small workflows of built-in nodes through a Runtime on a ManualClock,
// one handler at a time, so tests see waits without sleeping.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "../common/async_test_util.hpp"
#include "common/async/clock.hpp"
#include "core/node/node_registry.hpp"
#include "core/nodes/control_flow/control_flow_nodes.hpp"
#include "core/nodes/system/system_nodes.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"

namespace quorvel::core::testing {

class NodeWorkflowHarness {
 public:
  using RunResult = Runtime::RunResult;
  using PendingRun = std::shared_ptr<std::optional<RunResult>>;

  explicit NodeWorkflowHarness(RuntimeConfig config = {}) : registry_(make_registry()) {
    runtime_ = std::make_unique<Runtime>(std::move(config), registry_, RuntimeStores{}, RuntimeExtensions{}, clock_);
  }

  static std::shared_ptr<NodeRegistry> make_registry() {
    auto registry = std::make_shared<NodeRegistry>();
    EXPECT_TRUE(nodes::register_system_nodes(*registry));
    EXPECT_TRUE(nodes::register_control_flow_nodes(*registry));
    return registry;
  }

  const NodeRegistry& registry() const { return *registry_; }
  Runtime& runtime() { return *runtime_; }
  common::async::ManualClock& clock() { return clock_; }

  Result<std::shared_ptr<const Workflow>, WorkflowError> build(const WorkflowBuilder& builder) const {
    return builder.build(*registry_);
  }

  // A workflow of the single node "n".
  std::shared_ptr<const Workflow> single(std::string type, ValueMap config = {}) {
    WorkflowBuilder b;
    b.add_node(std::move(type), "n", std::move(config));
    auto wf = build(b);
    EXPECT_TRUE(wf) << wf.error().to_string();
    return wf ? *wf : nullptr;
  }

  // Starts a run; nothing executes until drain().
  PendingRun start(std::shared_ptr<const Workflow> wf, ValueMap inputs = {}) {
    return common::async::testing::start(io_, runtime_->execute(std::move(wf), std::move(inputs)));
  }
  void drain() { common::async::testing::drain(io_); }

  // Runs to completion without moving the clock.
  RunResult run(std::shared_ptr<const Workflow> wf, ValueMap inputs = {}) {
    auto pending = start(std::move(wf), std::move(inputs));
    drain();
    EXPECT_TRUE(pending->has_value()) << "run did not finish without the clock moving";
    if (!pending->has_value()) return Err(RuntimeExecutionError::internal("run still pending"));
    return std::move(**pending);
  }

  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  common::async::ManualClock clock_;
  std::shared_ptr<NodeRegistry> registry_;
  std::unique_ptr<Runtime> runtime_;
};

// The outputs of node `id`, or an empty map after recording a failure.
inline ValueMap outputs_of(const NodeWorkflowHarness::RunResult& r, const std::string& id) {
  if (!r) {
    ADD_FAILURE() << "run failed: " << r.error().to_string();
    return {};
  }
  auto it = r->results.find(id);
  if (it == r->results.end()) {
    ADD_FAILURE() << "no outputs for " << id;
    return {};
  }
  return it->second;
}

// The node error text of a run that failed in a node, or the run error text.
inline std::string failure_text(const NodeWorkflowHarness::RunResult& r) {
  if (r) return "<run succeeded>";
  if (const auto* nf = r.error().get<RuntimeExecutionError::NodeFailed>()) return nf->source.to_string();
  return r.error().to_string();
}

}  // namespace quorvel::core::testing
