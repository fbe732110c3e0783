// Nodes whose executions go to a dispatcher: a level's executions reach it
// together, within the node limit, and each still ends on its own outcome,
// its time limit or the run's cancellation, with its events.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/node/node_dispatcher.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

ParamDef param(std::string_view name) {
  ParamDef p;
  p.name = SharedText(name);
  return p;
}

const std::vector<ParamDef>& value_params() {
  static const std::vector<ParamDef> p{param("value")};
  return p;
}

// Runs handed-over calls on a thread of its own. A call of a node whose id
// starts with "hang" is kept until release_held(); "fail" fails; any other
// echoes its inputs.
class FarSide final : public NodeDispatcher {
 public:
  FarSide() : worker_([this] { work(); }) {}
  ~FarSide() override {
    release_held();
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  void dispatch(std::vector<DispatchCall> calls, std::shared_ptr<DispatchReceiver> receiver) const override {
    std::lock_guard lock(mu_);
    hand_offs_.fetch_add(1);
    for (auto& c : calls) {
      const int now = out_.fetch_add(1) + 1;
      max_out_ = std::max(max_out_.load(), now);
      queue_.push_back(Call{c.ctx->node_id(), std::move(c.inputs), receiver, c.slot});
    }
    cv_.notify_all();
  }

  // Delivers the held calls; gives how many the runtime had given up on.
  int release_held() {
    std::vector<Call> held;
    {
      std::lock_guard lock(mu_);
      held.swap(held_);
    }
    int abandoned = 0;
    for (auto& c : held) {
      abandoned += c.receiver->abandoned(c.slot) ? 1 : 0;
      out_.fetch_sub(1);
      c.receiver->deliver(c.slot, std::move(c.inputs));
    }
    return abandoned;
  }

  std::size_t held() const {
    std::lock_guard lock(mu_);
    return held_.size();
  }

  mutable std::atomic<int> hand_offs_{0};
  mutable std::atomic<int> out_{0};
  mutable std::atomic<int> max_out_{0};

 private:
  struct Call {
    std::string node_id;
    ValueMap inputs;
    std::shared_ptr<DispatchReceiver> receiver;
    std::size_t slot;
  };

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Call c = std::move(queue_.front());
      queue_.pop_front();
      if (c.node_id.starts_with("hang")) {
        held_.push_back(std::move(c));
        continue;
      }
      lock.unlock();
      // Long enough for a limit of one to be seen overrun if it were.
      std::this_thread::sleep_for(200us);
      out_.fetch_sub(1);
      if (c.node_id.starts_with("fail")) {
        c.receiver->deliver(c.slot, Err(NodeError::execution_failed("far side refused")));
      } else {
        c.receiver->deliver(c.slot, std::move(c.inputs));
      }
      lock.lock();
    }
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::deque<Call> queue_;
  std::vector<Call> held_;
  bool stop_ = false;
  std::thread worker_;
};

class FarNode final : public Node {
 public:
  explicit FarNode(const FarSide& far) : far_(far) {}
  std::string_view type_name() const override { return "Far"; }
  const std::vector<ParamDef>& input_params() const override { return value_params(); }
  const std::vector<ParamDef>& output_params() const override { return value_params(); }
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap, const ExecutionContext&) const override {
    co_return Err(NodeError::internal("a dispatched node must not be awaited one by one"));
  }
  const NodeDispatcher* dispatcher() const noexcept override { return &far_; }

 private:
  const FarSide& far_;
};

class EchoNode final : public SyncNode {
 public:
  std::string_view type_name() const override { return "Echo"; }
  const std::vector<ParamDef>& input_params() const override { return value_params(); }
  const std::vector<ParamDef>& output_params() const override { return value_params(); }
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override { return inputs; }
};

template <class T>
T wait_on(asio::thread_pool& pool, asio::awaitable<T> task) {
  std::promise<T> promise;
  auto done = promise.get_future();
  asio::co_spawn(
      pool,
      [](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> { p.set_value(co_await std::move(t)); }(
          std::move(task), promise),
      asio::detached);
  return done.get();
}

class RuntimeDispatchTest : public ::testing::Test {
 protected:
  RuntimeDispatchTest() {
    auto add = [&](std::string name, std::function<std::shared_ptr<const Node>()> make) {
      NodeMetadata meta;
      meta.type_name = std::move(name);
      meta.inputs = value_params();
      meta.outputs = value_params();
      EXPECT_TRUE(registry->register_factory(make_node_factory(std::move(meta), [make](ValueMap) -> NodeResult {
        return make();
      })).ok());
    };
    add("Far", [this] { return std::make_shared<const FarNode>(far); });
    add("Echo", [] { return std::make_shared<const EchoNode>(); });
    for (const char* topic : {"node.started", "node.completed", "node.failed"}) {
      EXPECT_TRUE(wait_on(pool, bus->subscribe(topic, make_event_handler([this](const DomainEvent& e) {
                            const Value* node = e.payload.as_object()->get("node_id");
                            std::lock_guard lock(mu);
                            events.push_back(e.topic + " " + std::string(node->as_string()->view()));
                          }))));
    }
  }
  ~RuntimeDispatchTest() override { pool.join(); }

  // One level of Far nodes named by `ids`, each feeding an Echo "next_<id>".
  std::shared_ptr<const Workflow> level(const std::vector<std::string>& ids) {
    WorkflowBuilder b;
    for (const auto& id : ids) {
      b.add_node("Far", id, {});
      b.add_node("Echo", "next_" + id, {});
      b.add_connection(id, "value", "next_" + id, "value");
    }
    auto wf = b.build(*registry);
    EXPECT_TRUE(wf.ok()) << (wf.ok() ? "" : wf.error().to_string());
    return *wf;
  }

  static std::vector<std::string> named(const std::string& prefix, int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
  }

  Runtime::RunResult run(Runtime& rt, std::shared_ptr<const Workflow> wf) {
    return wait_on(pool, rt.execute(std::move(wf), ValueMap{{"value", Value(7)}}));
  }

  int count(const std::string& event) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  asio::thread_pool pool{4};
  FarSide far;
  std::shared_ptr<NodeRegistry> registry = std::make_shared<NodeRegistry>();
  std::shared_ptr<stores::InProcessEventBus> bus = std::make_shared<stores::InProcessEventBus>();
  std::mutex mu;
  std::vector<std::string> events;
};

// With permits for all of them, a level's executions go over in one hand-off
// and every node leaves its outputs, duration and events.
TEST_F(RuntimeDispatchTest, AWideLevelGoesOverInOneHandOff) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 64;
  Runtime rt(config, registry, RuntimeStores{nullptr, nullptr, nullptr, nullptr, nullptr, bus});
  const auto ids = named("far", 40);
  auto result = run(rt, level(ids));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_TRUE(bus->wait_idle());
  EXPECT_EQ(far.hand_offs_.load(), 1);
  EXPECT_EQ(result->nodes_executed, 80u);
  for (const auto& id : ids) {
    EXPECT_EQ(result->results.at(id), (ValueMap{{"value", Value(7)}})) << id;
    EXPECT_EQ(result->results.at("next_" + id), (ValueMap{{"value", Value(7)}})) << id;
    EXPECT_TRUE(result->node_durations.contains(id)) << id;
    EXPECT_EQ(count("node.started " + id), 1) << id;
    EXPECT_EQ(count("node.completed " + id), 1) << id;
  }
}

struct LimitCase {
  const char* name;
  std::size_t max_concurrent_nodes;
};

class DispatchLimitTest : public RuntimeDispatchTest, public ::testing::WithParamInterface<LimitCase> {};

// Calls out at the far side count against max_concurrent_nodes; the rest
// follow as permits come back.
TEST_P(DispatchLimitTest, NoMoreCallsOutThanTheLimit) {
  RuntimeConfig config;
  config.max_concurrent_nodes = GetParam().max_concurrent_nodes;
  Runtime rt(config, registry);
  auto result = run(rt, level(named("far", 12)));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->nodes_executed, 24u);
  EXPECT_LE(far.max_out_.load(), static_cast<int>(GetParam().max_concurrent_nodes));
  EXPECT_GE(far.hand_offs_.load(), static_cast<int>(12 / GetParam().max_concurrent_nodes));
}

INSTANTIATE_TEST_SUITE_P(Limits, DispatchLimitTest,
                         ::testing::Values(LimitCase{"one", 1}, LimitCase{"three", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A call that never comes back ends its node at the node's time limit; the
// level's other nodes keep their outputs and events, the far side learns
// the call was given up, and its late outcome is dropped.
TEST_F(RuntimeDispatchTest, ACallPastItsTimeLimitFailsOnlyItsNode) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 8;
  config.node_timeout = 100ms;
  Runtime rt(config, registry, RuntimeStores{nullptr, nullptr, nullptr, nullptr, nullptr, bus});
  auto ids = named("far", 5);
  ids.push_back("hang");
  auto result = run(rt, level(ids));
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(bus->wait_idle());
  const auto* failed = result.error().get<RuntimeExecutionError::NodeFailed>();
  ASSERT_NE(failed, nullptr) << result.error().to_string();
  EXPECT_EQ(failed->node_id, "hang");
  EXPECT_EQ(failed->source.kind(), NodeError::Kind::Timeout);
  EXPECT_EQ(count("node.failed hang"), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(count("node.completed far" + std::to_string(i)), 1) << i;
  EXPECT_EQ(far.release_held(), 1);
}

// A run cancelled while its calls are out ends at once as cancelled, gives
// every call up and never starts the next level.
TEST_F(RuntimeDispatchTest, CancellationEndsTheLevelWhileCallsAreOut) {
  Runtime rt(RuntimeConfig{}, registry);
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    while (!stop.load() && far.held() < 3) std::this_thread::sleep_for(1ms);
    for (const auto& id : rt.in_flight().run_ids()) rt.in_flight().cancel(id, CancelCause::Requested);
  });
  auto result = run(rt, level(named("hang", 3)));
  stop = true;
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), RuntimeExecutionError::Kind::Cancelled);
  EXPECT_EQ(far.release_held(), 3);
}

// A node the far side fails fails the run with its error and event; its
// siblings still complete.
TEST_F(RuntimeDispatchTest, AFailedCallFailsTheRunWithItsError) {
  Runtime rt(RuntimeConfig{}, registry, RuntimeStores{nullptr, nullptr, nullptr, nullptr, nullptr, bus});
  auto result = run(rt, level({"far0", "fail0", "far1"}));
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(bus->wait_idle());
  const auto* failed = result.error().get<RuntimeExecutionError::NodeFailed>();
  ASSERT_NE(failed, nullptr) << result.error().to_string();
  EXPECT_EQ(failed->node_id, "fail0");
  EXPECT_NE(failed->source.to_string().find("far side refused"), std::string::npos);
  EXPECT_EQ(count("node.failed fail0"), 1);
  EXPECT_EQ(count("node.completed far0"), 1);
  EXPECT_EQ(count("node.completed far1"), 1);
}

}  // namespace
}  // namespace quorvel::core
