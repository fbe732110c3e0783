// Ten thousand small runs on a pool of threads, a share of them cut short by
// a cancellation or a hard time limit at a random moment, must leave nothing
// behind: no run still in flight or counted as abandoned, every completed
// run's events delivered, and as many threads as before.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/node/node_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "runtime_harness.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The list is a function-local static, so the references handed out by PassNode's two parameter
// methods stay valid for the whole program. The test copies the same list into the "Pass"
// metadata, which keeps node and registry in agreement.
const std::vector<ParamDef>& pass_params() {
  static const std::vector<ParamDef> p{testing::optional_param("value")};
  return p;
}

// Never waits: runs as a plain call.
class PassNode final : public SyncNode {
 public:
  std::string_view type_name() const override { return "Pass"; }
  const std::vector<ParamDef>& input_params() const override { return pass_params(); }
  const std::vector<ParamDef>& output_params() const override { return pass_params(); }
  // Hands the inputs back as the outputs. Both sides declare the same optional "value", so a
  // connection from "value" to "value" carries it along a chain unchanged.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override { return inputs; }
};

// Counts the threads of this process: on Linux /proc/self/task holds one directory per live
// thread.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The position of a topic here is its index in the per-run counters. The checks at the end read
// c[0] to c[4] by number, so a reordering must change them too.
constexpr std::array<const char*, 5> kTopics = {"workflow.started", "node.started", "node.completed", "node.failed",
                                                "workflow.completed"};

// Events seen per run id, by topic in kTopics order.
struct EventCounts {
  // Guards by_run, since runs on several pool threads publish at the same time.
  std::mutex mu;
  std::map<std::string, std::array<int, kTopics.size()>> by_run;

  void add(const DomainEvent& e) {
    std::lock_guard lock(mu);
    // The first event of a run creates its slot with all counters at zero. A topic outside kTopics
    // would still create the slot but raise no counter.
    auto& slot = by_run[e.correlation_id];
    for (std::size_t i = 0; i < kTopics.size(); ++i) {
      if (e.topic == kTopics[i]) ++slot[i];
    }
  }
};

// run_batch casts a random 0, 1 or 2 to this type, so the number of values must match its modulus
// of 3.
enum class Cut { None, Cancel, TimeLimit };

// The node count is filled in before the run is spawned. The result stays empty until the
// coroutine stores one, which lets the final loop tell a run that failed from a run that never
// delivered a result.
struct Outcome {
  std::optional<Runtime::RunResult> result;
  std::size_t nodes = 0;
};

// rt and out are held by reference across suspension, so both must outlive the coroutine; the
// workflow is shared and kept alive by its own pointer.
asio::awaitable<void> one_run(Runtime& rt, std::shared_ptr<const Workflow> wf, Cut cut,
                              std::chrono::microseconds when, Outcome& out) {
  RunHandles handles;
  ExecuteOpts opts;
  if (cut == Cut::TimeLimit) opts.time_limit = when;
  std::shared_ptr<asio::steady_timer> timer;
  if (cut == Cut::Cancel) {
    timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, when);
    // The handler owns a copy of the timer pointer, so the timer lives until the handler has run.
    // It ignores the error code and therefore also requests the cancellation when the timer is
    // cancelled below, by which time the result is already stored.
    timer->async_wait([handles, timer](boost::system::error_code) { handles.cancel_with(CancelCause::Requested); });
  }
  ValueMap inputs;
  inputs.insert("value", Value(1));
  out.result = co_await rt.execute_with_opts(std::move(wf), std::move(inputs), opts, handles);
  // Ends a wait that is still pending, so that its handler does not linger in the pool after the
  // run is over.
  if (timer) timer->cancel();
}

// Works in four steps: register nodes and build the shapes, subscribe one counting handler to the
// topics, drive the batches, then reconcile results, events and metrics with one another.
TEST(RuntimeSoak, TenThousandRunsWithCancellationsAndTimeLimitsLeaveNothingBehind) {
  auto trace = std::make_shared<testing::NodeTrace>();
  auto registry = std::make_shared<NodeRegistry>();
  for (auto kind : {testing::HarnessNode::Kind::Echo, testing::HarnessNode::Kind::Sleep}) {
    NodeMetadata meta;
    meta.type_name = std::string(testing::HarnessNode::name_of(kind));
    meta.inputs = testing::HarnessNode::params();
    meta.outputs = testing::HarnessNode::params();
    ASSERT_TRUE(registry->register_factory(make_node_factory(std::move(meta), [kind, trace](ValueMap) -> NodeResult {
      return std::make_shared<const testing::HarnessNode>(kind, trace);
    })));
  }
  {
    NodeMetadata meta;
    meta.type_name = "Pass";
    meta.inputs = pass_params();
    meta.outputs = pass_params();
    ASSERT_TRUE(registry->register_factory(make_node_factory(
        std::move(meta), [](ValueMap) -> NodeResult { return std::make_shared<const PassNode>(); })));
  }

  // Shapes: one plain call; a chain of plain calls; waits between plain
  // calls; a level of waits beside plain calls.
  auto build = [&](auto&& add) {
    // Failure is reported with EXPECT and a null pointer because ASSERT macros need a function
    // returning void. The ASSERT_NE loop after the table stops the test on a null shape.
    WorkflowBuilder b;
    add(b);
    auto wf = b.build(*registry);
    EXPECT_TRUE(wf.ok());
    return wf.ok() ? *wf : nullptr;
  };
  const std::vector<std::shared_ptr<const Workflow>> shapes = {
      build([](WorkflowBuilder& b) { b.add_node("Pass", "a", {}); }),
      build([](WorkflowBuilder& b) {
        for (int i = 0; i < 4; ++i) {
          b.add_node("Pass", "p" + std::to_string(i), {});
          if (i > 0) b.add_connection("p" + std::to_string(i - 1), "value", "p" + std::to_string(i), "value");
        }
      }),
      build([](WorkflowBuilder& b) {
        b.add_node("Pass", "a", {});
        b.add_node("Sleep", "s", ValueMap{{"sleep_ms", Value(1)}});
        b.add_node("Echo", "e", {});
        b.add_connection("a", "value", "s", "value");
        b.add_connection("s", "value", "e", "value");
      }),
      build([](WorkflowBuilder& b) {
        for (int i = 0; i < 3; ++i) {
          // The waits are 0, 1 and 2 ms, within the range of cut times, so a cut can land before,
          // during or after them.
          b.add_node("Sleep", "s" + std::to_string(i), ValueMap{{"sleep_ms", Value(i)}});
          b.add_node("Pass", "p" + std::to_string(i), {});
          b.add_connection("s" + std::to_string(i), "value", "p" + std::to_string(i), "value");
        }
      }),
  };
  for (const auto& wf : shapes) ASSERT_NE(wf, nullptr);

  stores::InProcessEventBusOptions bus_options;
  bus_options.deliver_inline = true;  // nothing shed: every event published is counted
  auto bus = std::make_shared<stores::InProcessEventBus>(bus_options);
  EventCounts counts;
  asio::thread_pool pool(8);
  auto handler = make_event_handler([&counts](const DomainEvent& e) { counts.add(e); });
  for (const char* topic : kTopics) {
    std::promise<bool> subscribed;
    // The lambda takes its data as parameters and captures nothing: parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda.
    asio::co_spawn(
        pool,
        [](std::shared_ptr<stores::InProcessEventBus> b, std::string t, std::shared_ptr<DomainEventHandler> h,
           std::promise<bool>& p) -> asio::awaitable<void> { p.set_value((co_await b->subscribe(t, h)).ok()); }(
            bus, topic, handler, subscribed),
        asio::detached);
    // Waiting here keeps the promise alive until it is set, and ensures that no run starts before
    // the handler is subscribed.
    ASSERT_TRUE(subscribed.get_future().get());
  }

  RuntimeStores stores;
  stores.event_bus = bus;
  RuntimeConfig config;
  Runtime rt(config, registry, stores);

  // The fixed seed repeats the same shapes, cuts and delays on each execution; the interleaving of
  // threads still varies.
  std::mt19937 rng(20240611);
  std::vector<Outcome> outcomes;
  // 64 warm-up runs plus 100 batches of 100, so no resize has to move the outcomes.
  outcomes.reserve(10'064);
  auto run_batch = [&](int n) {
    const std::size_t first = outcomes.size();
    outcomes.resize(first + static_cast<std::size_t>(n));
    std::atomic<int> left{n};
    std::promise<void> all_done;
    for (int i = 0; i < n; ++i) {
      const auto& wf = shapes[rng() % shapes.size()];
      const Cut cut = static_cast<Cut>(rng() % 3);
      // From 0 to 2999 microseconds; zero asks for the cut at once.
      const auto when = std::chrono::microseconds(rng() % 3000);
      Outcome& out = outcomes[first + static_cast<std::size_t>(i)];
      out.nodes = wf->node_count();
      asio::co_spawn(pool, one_run(rt, wf, cut, when, out), [&left, &all_done](std::exception_ptr) {
        // fetch_sub returns the value before the decrement, so with n = 100 the first run to
        // finish sees 100 and the last sees 1, and the promise is set once. An exception is
        // dropped here but shows later as an empty result.
        if (left.fetch_sub(1) == 1) all_done.set_value();
      });
    }
    // A hang is the fault here; the bound is far above a batch's time.
    return all_done.get_future().wait_for(120s) == std::future_status::ready;
  };

  ASSERT_TRUE(run_batch(64));  // the pool's threads and the runtime's state exist from here on
  const std::size_t threads_before = thread_count();
  for (int done = 0; done < 10'000; done += 100) ASSERT_TRUE(run_batch(100)) << "after " << done << " runs";
  // Taken before pool.join(), which would end the pool's own threads and spoil the comparison.
  const std::size_t threads_after = thread_count();

  std::size_t ok = 0;
  std::size_t cut_short = 0;
  std::lock_guard lock(counts.mu);
  for (const Outcome& o : outcomes) {
    ASSERT_TRUE(o.result.has_value());
    if (!*o.result) {
      const auto kind = o.result->error().kind();
      EXPECT_TRUE(kind == RuntimeExecutionError::Kind::Cancelled || kind == RuntimeExecutionError::Kind::Timeout)
          << o.result->error().to_string();
      ++cut_short;
      continue;
    }
    // A run given a cut may still finish first. It then counts as completed and must show full
    // event counts like an uncut one.
    ++ok;
    const ExecutionResult& r = **o.result;
    EXPECT_EQ(r.nodes_executed, o.nodes);
    const auto it = counts.by_run.find(r.run_id);
    ASSERT_NE(it, counts.by_run.end()) << "no event of run " << r.run_id;
    const auto& c = it->second;
    EXPECT_EQ(c[0], 1) << "workflow.started of " << r.run_id;
    EXPECT_EQ(c[1], static_cast<int>(o.nodes)) << "node.started of " << r.run_id;
    EXPECT_EQ(c[2], static_cast<int>(o.nodes)) << "node.completed of " << r.run_id;
    EXPECT_EQ(c[3], 0) << "node.failed of " << r.run_id;
    EXPECT_EQ(c[4], 1) << "workflow.completed of " << r.run_id;
  }
  // Both kinds of ending were exercised.
  EXPECT_GT(ok, 1000u);
  // About a third of the 10,064 runs, some 3,350, get no cut at all, so the lower bound on
  // completed runs leaves a wide margin. This bound shows that the cuts really took effect.
  EXPECT_GT(cut_short, 1000u);
  std::size_t started_events = 0;
  std::size_t completed_events = 0;
  for (const auto& [id, c] : counts.by_run) {
    // A run cut before it began may have no started event, so the limit is at most one, not
    // exactly one.
    EXPECT_LE(c[0], 1) << id;
    started_events += static_cast<std::size_t>(c[0]);
    completed_events += static_cast<std::size_t>(c[4]);
  }
  // Together with the per-run check above, equal totals mean that no cut run published
  // workflow.completed.
  EXPECT_EQ(completed_events, ok);
  EXPECT_EQ(started_events, rt.metrics().workflows_started());
  // Each started workflow must be accounted for as completed or failed; a difference would mean a
  // run that never reached its end.
  EXPECT_EQ(rt.metrics().workflows_started(), rt.metrics().workflows_completed() + rt.metrics().workflows_failed());
  EXPECT_EQ(rt.metrics().workflows_abandoned(), 0u);
  EXPECT_EQ(rt.in_flight().size(), 0u) << "runs left in flight";
  EXPECT_EQ(threads_after, threads_before);
  pool.join();
}

}  // namespace
}  // namespace quorvel::core
