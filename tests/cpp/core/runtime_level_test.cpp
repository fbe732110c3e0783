// The nodes of one level on a multi-threaded executor: they run at the same
// time within the node limit, nodes that wait and nodes that do not record
// alike, and a run cancelled during a level stops before the next one.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/runtime/node_step.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "core/store_api/history_store.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"
#include "stores/history/in_memory_history_store.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the nodes saw, from inside them.
struct Probe {
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  // "Meet" nodes wait for one another, not for any node: an earlier level's
  // overlap must not let them pass alone.
  std::atomic<int> meets_running{0};
  std::atomic<int> max_meets_running{0};
  std::atomic<bool> gave_up{false};  // a "Meet" node waited in vain; the others need not
  std::atomic<InFlightRuns*> in_flight{nullptr};
  std::mutex mu;
  std::map<std::string, int> executions;  // node id -> times its body ran
  std::map<std::string, std::thread::id> ran_on;  // node id -> the thread of its last run
  std::unique_ptr<ExecutionContext> kept;          // a "Keep" node's copy of its context

  static void raise_max(std::atomic<int>& max, int now) {
    int seen = max.load();
    while (now > seen && !max.compare_exchange_weak(seen, now)) {
    }
  }
  void enter(const std::string& node_id) {
    raise_max(max_running, running.fetch_add(1) + 1);
    std::lock_guard lock(mu);
    ++executions[node_id];
    ran_on[node_id] = std::this_thread::get_id();
  }
  // How many nodes whose id starts with `prefix` ran off `thread`.
  int ran_elsewhere(const std::string& prefix, std::thread::id thread) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& [id, t] : ran_on) n += id.starts_with(prefix) && t != thread ? 1 : 0;
    return n;
  }
  void leave() { running.fetch_sub(1); }
  int executed(const std::string& node_id) {
    std::lock_guard lock(mu);
    auto it = executions.find(node_id);
    return it == executions.end() ? 0 : it->second;
  }
};

ParamDef param(std::string_view name) {
  ParamDef p;
  p.name = SharedText(name);
  return p;
}

const std::vector<ParamDef>& value_params() {
  static const std::vector<ParamDef> p{param("value")};
  return p;
}

// Never waits. "Meet" stays inside until another Meet is inside too (or a
// generous bound passes, so a serialised level fails instead of hanging);
// "Spin" stays inside for a while, giving others the chance to overlap;
// "Echo" leaves at once; "CancelRun" cancels its own run, then returns.
// "HeavyMeet" is a Meet whose kind declares its work grows with its input.
class ProbeNode final : public SyncNode {
 public:
  enum class Kind { Meet, Spin, Echo, CancelRun, Overrun, HeavyMeet };
  ProbeNode(Kind kind, std::shared_ptr<Probe> probe) : kind_(kind), probe_(std::move(probe)) {}

  static std::string_view name_of(Kind kind) {
    switch (kind) {
      case Kind::Meet: return "Meet";
      case Kind::Spin: return "Spin";
      case Kind::Echo: return "Echo";
      case Kind::CancelRun: return "CancelRun";
      case Kind::Overrun: return "Overrun";
      case Kind::HeavyMeet: return "HeavyMeet";
    }
    return "Echo";
  }
  std::string_view type_name() const override { return name_of(kind_); }
  const std::vector<ParamDef>& input_params() const override { return value_params(); }
  const std::vector<ParamDef>& output_params() const override { return value_params(); }
  bool cpu_heavy() const noexcept override { return kind_ == Kind::HeavyMeet; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext& ctx) const override {
    probe_->enter(ctx.node_id());
    if (kind_ == Kind::Meet || kind_ == Kind::HeavyMeet) {
      Probe::raise_max(probe_->max_meets_running, probe_->meets_running.fetch_add(1) + 1);
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (probe_->max_meets_running.load() < 2 && !probe_->gave_up.load()) {
        if (std::chrono::steady_clock::now() > give_up) probe_->gave_up = true;
        std::this_thread::yield();
      }
      probe_->meets_running.fetch_sub(1);
    } else if (kind_ == Kind::Spin) {
      for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    } else if (kind_ == Kind::CancelRun) {
      probe_->in_flight.load()->cancel(ctx.run_id(), CancelCause::Requested);
    } else if (kind_ == Kind::Overrun) {
      dynamic_cast<common::async::ManualClock&>(ctx.clock()).advance(100ms);
    }
    probe_->leave();
    return inputs;
  }

 private:
  Kind kind_;
  std::shared_ptr<Probe> probe_;
};

// Keeps a copy of its context past its execution, as a node handing work
// to something that outlives it would.
class KeepNode final : public SyncNode {
 public:
  explicit KeepNode(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  std::string_view type_name() const override { return "Keep"; }
  const std::vector<ParamDef>& input_params() const override { return value_params(); }
  const std::vector<ParamDef>& output_params() const override { return value_params(); }
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext& ctx) const override {
    std::lock_guard lock(probe_->mu);
    probe_->kept = std::make_unique<ExecutionContext>(ctx);
    return inputs;
  }

 private:
  std::shared_ptr<Probe> probe_;
};

// Waits once (a hop through its executor), then outputs its inputs.
class HopNode final : public Node {
 public:
  explicit HopNode(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  std::string_view type_name() const override { return "Hop"; }
  const std::vector<ParamDef>& input_params() const override { return value_params(); }
  const std::vector<ParamDef>& output_params() const override { return value_params(); }
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const ExecutionContext& ctx) const override {
    probe_->enter(ctx.node_id());
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    probe_->leave();
    co_return inputs;
  }

 private:
  std::shared_ptr<Probe> probe_;
};

std::shared_ptr<const NodeRegistry> probe_registry(const std::shared_ptr<Probe>& probe) {
  auto registry = std::make_shared<NodeRegistry>();
  auto add = [&](std::string name, std::function<std::shared_ptr<const Node>()> make) {
    NodeMetadata meta;
    meta.type_name = std::move(name);
    meta.inputs = value_params();
    meta.outputs = value_params();
    EXPECT_TRUE(registry->register_factory(make_node_factory(std::move(meta), [make](ValueMap) -> NodeResult {
      return make();
    })).ok());
  };
  using K = ProbeNode::Kind;
  for (auto kind : {K::Meet, K::Spin, K::Echo, K::CancelRun, K::Overrun, K::HeavyMeet}) {
    add(std::string(ProbeNode::name_of(kind)), [kind, probe] { return std::make_shared<const ProbeNode>(kind, probe); });
  }
  add("Hop", [probe] { return std::make_shared<const HopNode>(probe); });
  add("Keep", [probe] { return std::make_shared<const KeepNode>(probe); });
  return registry;
}

asio::awaitable<void> store_run(asio::awaitable<Runtime::RunResult> run, std::optional<Runtime::RunResult>& out) {
  out.emplace(co_await std::move(run));
}

// Runs `task` on `pool` and waits for its value.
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

class RuntimeLevelTest : public ::testing::Test {
 protected:
  ~RuntimeLevelTest() override { pool.join(); }

  Runtime::RunResult run(Runtime& rt, std::shared_ptr<const Workflow> wf) {
    probe->in_flight = &rt.in_flight();
    return wait_on(pool, rt.execute(std::move(wf), ValueMap{{"value", Value(7)}}));
  }

  // `width` nodes of `type` in level 0; with `fed`, each feeds an Echo in level 1.
  std::shared_ptr<const Workflow> level(const std::string& type, int width, bool fed = false) {
    WorkflowBuilder b;
    for (int i = 0; i < width; ++i) {
      const std::string id = type + std::to_string(i);
      b.add_node(type, id, {});
      if (fed) {
        b.add_node("Echo", "next" + std::to_string(i), {});
        b.add_connection(id, "value", "next" + std::to_string(i), "value");
      }
    }
    return build(b);
  }

  std::shared_ptr<const Workflow> build(const WorkflowBuilder& b) {
    auto wf = b.build(*registry);
    EXPECT_TRUE(wf.ok()) << (wf.ok() ? "" : wf.error().to_string());
    return wf.ok() ? *wf : nullptr;
  }

  // A run of `wf` (input value 7) on this thread's own loop, with the pool
  // as its level workers.
  std::optional<Runtime::RunResult> run_on_this_thread(Runtime& rt, const std::shared_ptr<const Workflow>& wf) {
    asio::io_context io;
    // The context goes when the run ends, maybe while the helper that woke
    // the run's last level is still inside its post to it: with a reactor
    // the idle thread is woken under the scheduler's lock (see run_blocking).
    { asio::steady_timer gives_io_its_reactor(io); }
    RunHandles handles;
    handles.level_workers = pool.get_executor();
    std::optional<Runtime::RunResult> result;
    asio::co_spawn(io, store_run(rt.execute(wf, ValueMap{{"value", Value(7)}}, handles), result), asio::detached);
    io.run();
    return result;
  }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<const NodeRegistry> registry = probe_registry(probe);
  asio::thread_pool pool{4};
};

// Independent nodes that never wait run at the same time: each "Meet" node
// stays inside until it has company, so a level run one node after another
// never shows two of them inside at once.
TEST_F(RuntimeLevelTest, IndependentSyncNodesOfOneLevelOverlap) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 8;
  Runtime rt(config, registry);
  auto result = run(rt, level("Meet", 8, true));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_GE(probe->max_running.load(), 2);
  EXPECT_EQ(result->nodes_executed, 16u);
  for (int i = 0; i < 8; ++i) {
    const auto it = result->results.find("next" + std::to_string(i));
    ASSERT_NE(it, result->results.end());
    EXPECT_EQ(it->second, (ValueMap{{"value", Value(7)}}));
    EXPECT_EQ(probe->executed("Meet" + std::to_string(i)), 1);
  }
  EXPECT_EQ(result->node_durations.size(), 16u);
}

// A run on a calling thread's own loop with the pool as its level workers:
// its chain stays on the calling thread, a wide level of quick nodes runs
// there too as far as timing allows (not asserted: a descheduled first step
// may look slow under load), and a level whose nodes prove slow still
// spreads and overlaps.
TEST_F(RuntimeLevelTest, OnACallingThreadQuickLevelsStayAndSlowOnesSpread) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 8;
  Runtime rt(config, registry);
  WorkflowBuilder b;
  for (int i = 0; i < 64; ++i) b.add_node("Echo", "wide" + std::to_string(i), {});
  for (int i = 0; i < 8; ++i) {
    b.add_node("Echo", "chain" + std::to_string(i), {});
    b.add_connection(i == 0 ? "wide0" : "chain" + std::to_string(i - 1), "value", "chain" + std::to_string(i), "value");
  }
  for (int i = 0; i < 8; ++i) {
    b.add_node("Meet", "meet" + std::to_string(i), {});
    b.add_connection("chain7", "value", "meet" + std::to_string(i), "value");
  }
  auto wf = build(b);
  ASSERT_NE(wf, nullptr);
  probe->in_flight = &rt.in_flight();
  std::optional<Runtime::RunResult> result = run_on_this_thread(rt, wf);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok()) << result->error().to_string();
  EXPECT_EQ((*result)->nodes_executed, 80u);
  EXPECT_EQ((*result)->results.at("meet7"), (ValueMap{{"value", Value(7)}}));
  const auto here = std::this_thread::get_id();
  EXPECT_EQ(probe->ran_elsewhere("chain", here), 0);
  EXPECT_FALSE(probe->gave_up.load());
  EXPECT_GE(probe->ran_elsewhere("meet", here), 1);
}

// A workflow remembers whether each wide level's steps were quick: a level
// of quick steps learns it in one run; a level that was quick last time
// starts on the calling thread alone, and once a step there proves slow the
// rest still spreads, and the level is no longer taken for quick.
TEST_F(RuntimeLevelTest, ALevelRemembersItWasQuickAndStillSpreadsWhenItIsNot) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 8;
  Runtime rt(config, registry);
  const auto on_this_thread = [&](const std::shared_ptr<const Workflow>& wf) {
    std::optional<Runtime::RunResult> result = run_on_this_thread(rt, wf);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok()) << result->error().to_string();
  };

  auto echoes = level("Echo", 16);
  ASSERT_NE(echoes, nullptr);
  EXPECT_FALSE(echoes->level_was_quick(0));
  // Under load a step may be descheduled past the grain: a few tries.
  for (int i = 0; i < 20 && !echoes->level_was_quick(0); ++i) on_this_thread(echoes);
  EXPECT_TRUE(echoes->level_was_quick(0));
  EXPECT_FALSE(echoes->level_was_quick(1));  // past the last level

  auto spins = level("Spin", 16);
  ASSERT_NE(spins, nullptr);
  on_this_thread(spins);
  EXPECT_FALSE(spins->level_was_quick(0));
  // As if the level had been quick when it last ran.
  spins->note_level_quick(0, true);
  probe->ran_on.clear();
  on_this_thread(spins);
  EXPECT_GE(probe->ran_elsewhere("Spin", std::this_thread::get_id()), 1);
  EXPECT_FALSE(spins->level_was_quick(0));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(probe->executed("Spin" + std::to_string(i)), 2);
}

// A level keeps its node permit from one plain step to the next while
// nobody queues for one. With one permit in all, runs side by side whose
// levels mix plain steps (spread over helpers) and waiting ones must still
// all finish, one node at a time: a kept permit goes back once a waiting
// step of the same level, or another run, queues for it.
TEST_F(RuntimeLevelTest, KeptLevelPermitsGoBackToWaitersUnderOnePermit) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 1;
  Runtime rt(config, registry);
  WorkflowBuilder b;
  for (int i = 0; i < 6; ++i) b.add_node("Spin", "spin" + std::to_string(i), {});
  for (int i = 0; i < 2; ++i) b.add_node("Hop", "hop" + std::to_string(i), {});
  auto wf = build(b);
  ASSERT_NE(wf, nullptr);
  probe->in_flight = &rt.in_flight();
  constexpr int kRuns = 4;
  std::vector<std::future<Runtime::RunResult>> done;
  std::vector<std::promise<Runtime::RunResult>> promises(kRuns);
  for (auto& p : promises) {
    done.push_back(p.get_future());
    asio::co_spawn(
        pool,
        [](asio::awaitable<Runtime::RunResult> run, std::promise<Runtime::RunResult>& out) -> asio::awaitable<void> {
          out.set_value(co_await std::move(run));
        }(rt.execute(wf, ValueMap{{"value", Value(7)}}), p),
        asio::detached);
  }
  for (auto& f : done) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    auto result = f.get();
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->nodes_executed, 8u);
  }
  EXPECT_EQ(probe->max_running.load(), 1);
  EXPECT_EQ(rt.in_flight().size(), 0u);
}

// A node's context borrows the run's values; a copy the node keeps owns
// them, so it still reads them once the run and its runtime are gone.
TEST_F(RuntimeLevelTest, AKeptCopyOfAContextOutlivesItsRun) {
  std::string run_id;
  {
    Runtime rt(RuntimeConfig{}, registry);
    auto result = run(rt, level("Keep", 1));
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    run_id = result->run_id;
  }
  ASSERT_NE(probe->kept, nullptr);
  EXPECT_EQ(probe->kept->run_id(), run_id);
  EXPECT_EQ(probe->kept->node_id(), "Keep0");
  EXPECT_EQ(probe->kept->workflow_inputs(), (ValueMap{{"value", Value(7)}}));
  EXPECT_FALSE(probe->kept->cancel_token().is_cancelled());
  EXPECT_FALSE(probe->kept->extensions().tenant.has_value());
}

struct LimitCase {
  const char* name;
  std::size_t max_concurrent_nodes;
  const char* type;
};

class NodeLimitTest : public RuntimeLevelTest, public ::testing::WithParamInterface<LimitCase> {};

// However the level's nodes are spread over threads, no more of them run at
// once than max_concurrent_nodes allows.
TEST_P(NodeLimitTest, NoMoreNodesInsideThanTheLimit) {
  const LimitCase& c = GetParam();
  RuntimeConfig config;
  config.max_concurrent_nodes = c.max_concurrent_nodes;
  Runtime rt(config, registry);
  auto result = run(rt, level(c.type, 12, true));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->nodes_executed, 24u);
  EXPECT_GE(probe->max_running.load(), 1);
  EXPECT_LE(probe->max_running.load(), static_cast<int>(c.max_concurrent_nodes));
}

INSTANTIATE_TEST_SUITE_P(Limits, NodeLimitTest,
                         ::testing::Values(LimitCase{"one_sync", 1, "Spin"}, LimitCase{"two_sync", 2, "Spin"},
                                           LimitCase{"one_waiting", 1, "Hop"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs from many threads at once, each on its own loop as Python callers
// drive theirs, share the runtime's permits: never more nodes inside than the
// limit across all runs, every run completes with its outputs, and nothing
// of them stays in the in-flight registry or the counts.
TEST_F(RuntimeLevelTest, RunsFromManyThreadsShareTheLimitAndLeaveNothingBehind) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 60;
  RuntimeConfig config;
  config.max_concurrent_nodes = 3;
  Runtime rt(config, registry);
  probe->in_flight = &rt.in_flight();
  const auto spins = level("Spin", 6, true);
  const auto hops = level("Hop", 6, true);
  std::atomic<int> ok{0};
  std::vector<std::string> failures;
  std::mutex failures_mu;
  std::vector<std::thread> threads;
  // Each thread's context outlives every thread: a run on another thread
  // that hands this one the shared limit's permit may still be inside its
  // post's wake-up signal when this thread's last run returns, so the
  // contexts go only once all threads are joined.
  std::vector<asio::io_context> contexts(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context& own = contexts[t];
      for (int i = 0; i < kRuns; ++i) {
        std::optional<Runtime::RunResult> out;
        asio::co_spawn(own, store_run(rt.execute((i + t) % 2 ? spins : hops, ValueMap{{"value", Value(i)}}), out),
                       asio::detached);
        own.restart();
        own.run();
        bool good = false;
        if (out && out->ok()) {
          const auto& results = (*out)->results;
          const auto last = results.find("next5");
          good = last != results.end() && last->second == (ValueMap{{"value", Value(i)}});
        }
        if (good) {
          ok.fetch_add(1);
        } else {
          std::lock_guard lock(failures_mu);
          failures.push_back(!out ? "no result" : out->ok() ? "wrong outputs" : out->error().to_string());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(ok.load(), kThreads * kRuns);
  EXPECT_LE(probe->max_running.load(), 3);
  EXPECT_EQ(rt.in_flight().size(), 0u);
  EXPECT_EQ(rt.metrics().workflows_started(), static_cast<std::uint64_t>(kThreads * kRuns));
  EXPECT_EQ(rt.metrics().workflows_completed(), static_cast<std::uint64_t>(kThreads * kRuns));
}

struct MixedCase {
  const char* name;
  bool history;  // a history store: every step takes the awaited recording path
};

class MixedLevelTest : public RuntimeLevelTest, public ::testing::WithParamInterface<MixedCase> {};

// A node that never waits and one that does, side by side in one level, both
// leave their outputs, durations, events (started before completed, once
// each) and, with a history store, their entries.
TEST_P(MixedLevelTest, BothKindsRecord) {
  auto bus = std::make_shared<stores::InProcessEventBus>();
  std::mutex mu;
  std::vector<std::string> events;
  auto handler = make_event_handler([&](const DomainEvent& e) {
    const Value* node = e.payload.as_object() ? e.payload.as_object()->get("node_id") : nullptr;
    std::lock_guard lock(mu);
    events.push_back(e.topic + " " + (node && node->as_string() ? std::string(node->as_string()->view()) : "run"));
  });
  for (const char* topic : {"workflow.started", "workflow.completed", "node.started", "node.completed", "node.failed"}) {
    ASSERT_TRUE(wait_on(pool, bus->subscribe(topic, handler)));
  }
  auto history = GetParam().history ? std::make_shared<stores::InMemoryHistoryStore>() : nullptr;
  Runtime rt(RuntimeConfig{}, registry, RuntimeStores{nullptr, nullptr, history, nullptr, nullptr, bus});
  WorkflowBuilder b;
  b.add_node("Echo", "sync", {});
  b.add_node("Hop", "waits", {});
  b.add_node("Echo", "after", {});
  b.add_connection("sync", "value", "after", "value");
  b.add_connection("waits", "value", "after", "other");
  auto result = run(rt, build(b));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_TRUE(bus->wait_idle());

  EXPECT_EQ(result->nodes_executed, 3u);
  EXPECT_EQ(rt.metrics().nodes_executed(), 3u);
  for (const char* id : {"sync", "waits", "after"}) {
    ASSERT_TRUE(result->results.contains(id)) << id;
    EXPECT_TRUE(result->node_durations.contains(id)) << id;
  }
  EXPECT_EQ(result->results.at("sync"), (ValueMap{{"value", Value(7)}}));
  EXPECT_EQ(result->results.at("waits"), (ValueMap{{"value", Value(7)}}));
  EXPECT_EQ(result->results.at("after"), (ValueMap{{"value", Value(7)}, {"other", Value(7)}}));

  std::lock_guard lock(mu);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front(), "workflow.started run");
  EXPECT_EQ(events.back(), "workflow.completed run");
  auto at = [&](const std::string& e) {
    return std::find(events.begin(), events.end(), e) - events.begin();
  };
  for (const char* id : {"sync", "waits", "after"}) {
    const std::string node(id);
    EXPECT_EQ(std::count(events.begin(), events.end(), "node.started " + node), 1) << node;
    EXPECT_EQ(std::count(events.begin(), events.end(), "node.completed " + node), 1) << node;
    EXPECT_LT(at("node.started " + node), at("node.completed " + node)) << node;
  }
  // The next level starts after both of this one completed.
  EXPECT_LT(at("node.completed sync"), at("node.started after"));
  EXPECT_LT(at("node.completed waits"), at("node.started after"));

  if (history) {
    const auto entries = history->node_history(result->run_id);
    std::map<std::string, std::vector<NodeStatus>> statuses;
    for (const auto& e : entries) statuses[e.node_id].push_back(e.status);
    for (const char* id : {"sync", "waits", "after"}) {
      ASSERT_FALSE(statuses[id].empty()) << id;
      EXPECT_EQ(statuses[id].back(), NodeStatus::Completed) << id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, MixedLevelTest,
                         ::testing::Values(MixedCase{"no_stores", false}, MixedCase{"history", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancellation that arrives while a level of nodes that never wait is
// running ends the run before the next level starts.
TEST_F(RuntimeLevelTest, CancellationDuringASyncLevelStopsBeforeTheNextLevel) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 4;
  Runtime rt(config, registry);
  WorkflowBuilder b;
  b.add_node("CancelRun", "stop", {});
  for (int i = 0; i < 6; ++i) {
    const std::string id = "spin" + std::to_string(i);
    b.add_node("Spin", id, {});
    b.add_node("Echo", "next" + std::to_string(i), {});
    b.add_connection(id, "value", "next" + std::to_string(i), "value");
  }
  b.add_node("Echo", "after_stop", {});
  b.add_connection("stop", "value", "after_stop", "value");
  auto result = run(rt, build(b));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), RuntimeExecutionError::Kind::Cancelled);
  EXPECT_EQ(probe->executed("stop"), 1);
  EXPECT_EQ(probe->executed("after_stop"), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(probe->executed("next" + std::to_string(i)), 0) << i;
}

// A node that never waits cannot be interrupted: when it returns after its
// time limit has passed, its outputs stand and the run goes on.
// A level where a node kind that declares its work grows with its input is
// given a large one spreads before any step has run: its steps meet even
// though quick steps ended first and the clock (a manual one) makes every
// step look instant, where a level judged by its steps' times stays on one
// thread and a Meet there waits in vain.
TEST_F(RuntimeLevelTest, ALevelOfHeavyStepsOnLargeInputsSpreadsAtOnce) {
  common::async::ManualClock clock;
  RuntimeConfig config;
  config.max_concurrent_nodes = 4;
  Runtime rt(config, registry, {}, {}, clock);
  // Quick steps at both ends, so that one is the level's first whichever
  // way its steps are ordered.
  WorkflowBuilder b;
  for (int i = 0; i < 4; ++i) b.add_node("Echo", "before" + std::to_string(i), {});
  for (int i = 0; i < 3; ++i) b.add_node("HeavyMeet", "heavy" + std::to_string(i), {});
  for (int i = 0; i < 4; ++i) b.add_node("Echo", "after" + std::to_string(i), {});
  auto wf = build(b);
  ASSERT_NE(wf, nullptr);
  probe->in_flight = &rt.in_flight();
  const ValueMap inputs{{"value", Value(std::string(kHeavyInputWeight, 'x'))}};
  auto result = wait_on(pool, rt.execute(wf, inputs));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->nodes_executed, 11u);
  EXPECT_FALSE(probe->gave_up.load());
  EXPECT_GE(probe->max_meets_running.load(), 2);
  EXPECT_EQ(result->results.at("heavy2"), inputs);
}

// What a step's inputs weigh: the bytes of texts and byte strings, a share
// per element or entry one level down, nothing for scalars; the threshold
// of a heavy step sits at kHeavyInputWeight.
TEST(InputWeight, CountsBytesAndElementsOneLevelDown) {
  Array three;
  for (int i = 0; i < 3; ++i) three.push_back(Value(i));
  Array nested;
  nested.push_back(Value(three));
  const ValueMap two{{"a", Value(1)}, {"b", Value(2)}};
  struct Case {
    const char* name;
    ValueMap inputs;
    std::size_t weight;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"scalars", {{"i", Value(5)}, {"f", Value(2.5)}, {"b", Value(true)}, {"n", Value()}}, 0},
      {"text", {{"t", Value(std::string(100, 'x'))}}, 100},
      {"bytes", {{"b", Value::bytes(std::string(50, '\0'))}}, 50},
      {"array", {{"a", Value(three)}}, 3 * 64},
      {"nested array counts its own elements", {{"a", Value(nested)}}, 64},
      {"object", {{"o", Value(two)}}, 2 * 64},
      {"summed", {{"t", Value(std::string(10, 'x'))}, {"a", Value(three)}}, 10 + 3 * 64},
      {"just below heavy", {{"t", Value(std::string(kHeavyInputWeight - 1, 'x'))}}, kHeavyInputWeight - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(input_weight(c.inputs), c.weight) << c.name;
}

TEST_F(RuntimeLevelTest, SyncNodePastItsTimeLimitKeepsItsOutputs) {
  common::async::ManualClock clock;
  RuntimeConfig config;
  config.node_timeout = 50ms;
  Runtime rt(config, registry, {}, {}, clock);
  auto result = run(rt, level("Overrun", 2, true));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->nodes_executed, 4u);
  EXPECT_EQ(result->results.at("next1"), (ValueMap{{"value", Value(7)}}));
  EXPECT_GE(result->node_durations.at("Overrun0"), 100ms);
}

}  // namespace
}  // namespace quorvel::core
