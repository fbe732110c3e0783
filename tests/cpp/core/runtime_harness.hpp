// A small harness for runtime tests: a few node types that record what they
// do, a manual clock, and helpers to start runs in the background and drive
// the io_context until nothing more is ready.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/runtime/in_flight.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"

namespace quorvel::core::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the harness nodes did, in order.
struct NodeTrace {
  std::mutex mu;
  std::vector<std::string> started;   // node ids
  std::vector<std::string> finished;  // node ids, successful returns only
  InFlightRuns* in_flight = nullptr;  // for nodes that cancel their own run

  void start(const std::string& id) {
    std::lock_guard lock(mu);
    started.push_back(id);
  }
  void finish(const std::string& id) {
    std::lock_guard lock(mu);
    finished.push_back(id);
  }
  std::vector<std::string> started_ids() {
    std::lock_guard lock(mu);
    return started;
  }
  std::vector<std::string> finished_ids() {
    std::lock_guard lock(mu);
    return finished;
  }
};

inline ParamDef optional_param(std::string_view name) {
  ParamDef p;
  p.name = SharedText(name);
  return p;
}

inline std::int64_t int_input(const ValueMap& inputs, std::string_view key, std::int64_t fallback) {
  const Value* v = inputs.get(key);
  if (v == nullptr || v->as_integer() == nullptr) return fallback;
  return *v->as_integer();
}

// "Echo": outputs its inputs. "Sleep": sleeps `sleep_ms` (default one hour)
// on the runtime's clock, then outputs its inputs. "CancelRun": cancels its
// own run with cause `cause` (1 requested, 2 drain) and then waits for the
// cancellation, so only the cancellation can end it. Every node also logs
// "node says hi" through its context's span, carrying the span's node id.
class HarnessNode final : public Node {
 public:
  enum class Kind { Echo, Sleep, CancelRun };
  HarnessNode(Kind kind, std::shared_ptr<NodeTrace> trace) : kind_(kind), trace_(std::move(trace)) {}

  static std::string_view name_of(Kind kind) {
    switch (kind) {
      case Kind::Echo: return "Echo";
      case Kind::Sleep: return "Sleep";
      case Kind::CancelRun: return "CancelRun";
    }
    return "Echo";
  }
  static const std::vector<ParamDef>& params() {
    static const std::vector<ParamDef> p{optional_param("value"), optional_param("sleep_ms"),
                                         optional_param("cause")};
    return p;
  }

  std::string_view type_name() const override { return name_of(kind_); }
  const std::vector<ParamDef>& input_params() const override { return params(); }
  const std::vector<ParamDef>& output_params() const override { return params(); }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const ExecutionContext& ctx) const override {
    trace_->start(ctx.node_id());
    if (kind_ == Kind::Sleep) {
      co_await ctx.clock().sleep_for(std::chrono::milliseconds(int_input(inputs, "sleep_ms", 3'600'000)));
    } else if (kind_ == Kind::CancelRun) {
      const auto cause = int_input(inputs, "cause", 1) == 2 ? CancelCause::DrainTimeout : CancelCause::Requested;
      trace_->in_flight->cancel(ctx.run_id(), cause);
      co_await ctx.clock().sleep_for(24h);
    }
    const auto& span_fields = ctx.span().fields();
    ctx.span().info("quorvel_tests::harness", "node says hi",
                    {{"node_id", ctx.node_id()},
                     {"span_node_id", span_fields.empty() ? std::string("-") : span_fields[0].value}});
    trace_->finish(ctx.node_id());
    co_return inputs;
  }

 private:
  Kind kind_;
  std::shared_ptr<NodeTrace> trace_;
};

inline std::shared_ptr<const NodeRegistry> harness_registry(const std::shared_ptr<NodeTrace>& trace) {
  auto registry = std::make_shared<NodeRegistry>();
  for (auto kind : {HarnessNode::Kind::Echo, HarnessNode::Kind::Sleep, HarnessNode::Kind::CancelRun}) {
    NodeMetadata meta;
    meta.type_name = std::string(HarnessNode::name_of(kind));
    meta.inputs = HarnessNode::params();
    meta.outputs = HarnessNode::params();
    auto made = registry->register_factory(make_node_factory(
        std::move(meta), [kind, trace](ValueMap) -> NodeResult { return std::make_shared<const HarnessNode>(kind, trace); }));
    EXPECT_TRUE(made.ok());
  }
  return registry;
}

// Runs are driven by hand: start() spawns one and settle() runs every ready
// handler; time moves only through `clock`.
class RuntimeHarness : public ::testing::Test {
 protected:
  struct Pending {
    std::optional<Runtime::RunResult> result;
  };

  void TearDown() override {
    // Let every parked run finish before the runtimes go.
    clock.advance(std::chrono::hours(48));
    settle();
  }

  Runtime& runtime(RuntimeConfig config, RuntimeStores stores = {}, RuntimeExtensions extensions = {}) {
    runtimes_.push_back(
        std::make_unique<Runtime>(std::move(config), registry, std::move(stores), std::move(extensions), clock));
    trace->in_flight = &runtimes_.back()->in_flight();
    return *runtimes_.back();
  }

  std::shared_ptr<const Workflow> build(const WorkflowBuilder& builder) {
    auto wf = builder.build(*registry);
    EXPECT_TRUE(wf.ok()) << (wf.ok() ? "" : wf.error().to_string());
    return wf.ok() ? *wf : nullptr;
  }

  // One node of `type` with `config`.
  std::shared_ptr<const Workflow> single(std::string type, ValueMap config = {}, std::string id = "n") {
    WorkflowBuilder b;
    b.add_node(std::move(type), std::move(id), std::move(config));
    return build(b);
  }

  // A chain of the given (type, id) nodes, each forwarding "value".
  std::shared_ptr<const Workflow> chain(const std::vector<std::pair<std::string, std::string>>& nodes,
                                        ValueMap first_config = {}) {
    WorkflowBuilder b;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      b.add_node(nodes[i].first, nodes[i].second, i == 0 ? first_config : ValueMap{});
      if (i > 0) b.add_connection(nodes[i - 1].second, "value", nodes[i].second, "value");
    }
    return build(b);
  }

  std::shared_ptr<Pending> start(Runtime& rt, std::shared_ptr<const Workflow> wf, ValueMap inputs = {},
                                 std::optional<ExecuteOpts> opts = std::nullopt) {
    auto pending = std::make_shared<Pending>();
    asio::co_spawn(io, drive(rt, std::move(wf), std::move(inputs), opts, pending), asio::detached);
    settle();
    return pending;
  }

  // Runs a workflow that needs no clock movement.
  Runtime::RunResult run(Runtime& rt, std::shared_ptr<const Workflow> wf, ValueMap inputs = {},
                         std::optional<ExecuteOpts> opts = std::nullopt) {
    auto pending = start(rt, std::move(wf), std::move(inputs), opts);
    if (!pending->result) {
      ADD_FAILURE() << "the run did not finish";
      return Err(RuntimeExecutionError::internal("test: run did not finish"));
    }
    return std::move(*pending->result);
  }

  void settle() {
    io.restart();
    while (io.poll() > 0) {
    }
  }

  void advance(std::chrono::nanoseconds d) {
    clock.advance(d);
    settle();
  }

  // The run ids in flight that are not in `known`.
  std::vector<std::string> new_run_ids(Runtime& rt, const std::vector<std::string>& known = {}) {
    std::vector<std::string> out;
    for (auto& id : rt.in_flight().run_ids()) {
      if (std::find(known.begin(), known.end(), id) == known.end()) out.push_back(id);
    }
    return out;
  }

  std::shared_ptr<NodeTrace> trace = std::make_shared<NodeTrace>();
  std::shared_ptr<const NodeRegistry> registry = harness_registry(trace);
  common::async::ManualClock clock;
  asio::io_context io;

 private:
  static asio::awaitable<void> drive(Runtime& rt, std::shared_ptr<const Workflow> wf, ValueMap inputs,
                                     std::optional<ExecuteOpts> opts, std::shared_ptr<Pending> out) {
    if (opts) {
      out->result = co_await rt.execute_with_opts(std::move(wf), std::move(inputs), *opts);
    } else {
      out->result = co_await rt.execute(std::move(wf), std::move(inputs));
    }
  }

  std::vector<std::unique_ptr<Runtime>> runtimes_;
};

}  // namespace quorvel::core::testing
