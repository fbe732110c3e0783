// What a run leaves behind: lifecycle events on the bus, checkpoints under
// each policy, and the metadata a run inherits from an earlier record.
#include <gtest/gtest.h>

#include <mutex>

#include "common/async/run_blocking.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/store_api/checkpoint_store.hpp"
#include "core/store_api/execution_store.hpp"
#include "core/store_api/history_store.hpp"
#include "core/value/json.hpp"
#include "runtime_harness.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"
#include "stores/execution/in_memory_execution_store.hpp"
#include "stores/history/in_memory_history_store.hpp"

namespace quorvel::core::testing {
namespace {

// Keeps a copy of every checkpoint saved, in save order.
class RecordingCheckpointStore final : public CheckpointStore {
 public:
  Task<std::string> save(WorkflowCheckpoint checkpoint) override {
    {
      std::lock_guard lock(mu_);
      saved_.push_back(checkpoint);
    }
    co_return co_await inner_.save(std::move(checkpoint));
  }
  Task<std::optional<WorkflowCheckpoint>> load(std::string id) override { return inner_.load(std::move(id)); }
  Task<std::optional<WorkflowCheckpoint>> load_latest(std::string run_id) override {
    return inner_.load_latest(std::move(run_id));
  }
  Task<std::vector<WorkflowCheckpoint>> list_incomplete() override { return inner_.list_incomplete(); }
  Task<void> delete_checkpoint(std::string id) override { return inner_.delete_checkpoint(std::move(id)); }
  Task<std::uint64_t> delete_run(std::string run_id) override { return inner_.delete_run(std::move(run_id)); }
  Task<std::uint64_t> gc(std::uint64_t max_age_secs) override { return inner_.gc(max_age_secs); }

  std::vector<WorkflowCheckpoint> saved() const {
    std::lock_guard lock(mu_);
    return saved_;
  }
  std::size_t held() const { return inner_.size(); }

 private:
  stores::InMemoryCheckpointStore inner_;
  mutable std::mutex mu_;
  std::vector<WorkflowCheckpoint> saved_;
};

// An execution store that, for a run id it has never seen, answers get()
// with an earlier attempt's record (or fails), and keeps every record written.
class EarlierAttemptStore final : public ExecutionStore {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, StoreError>>;

  explicit EarlierAttemptStore(std::optional<StringMap> earlier_metadata) : earlier_(std::move(earlier_metadata)) {}

  Task<void> record(ExecutionRecord record) override {
    {
      std::lock_guard lock(mu_);
      written_.push_back(record);
    }
    co_return co_await inner_.record(std::move(record));
  }
  Task<std::optional<ExecutionRecord>> get(std::string run_id) override {
    if (!earlier_) co_return Err(StoreError::storage("database is locked"));
    auto found = co_await inner_.get(run_id);
    if (!found || found->has_value()) co_return found;
    ExecutionRecord earlier;
    earlier.run_id = run_id;
    earlier.status = ExecutionStatus::Failed;
    earlier.started_at = "2024-01-01T00:00:00Z";
    earlier.metadata = *earlier_;
    co_return std::optional<ExecutionRecord>(std::move(earlier));
  }
  Task<std::vector<ExecutionRecord>> search(ExecutionQuery query) override { return inner_.search(std::move(query)); }
  Task<std::vector<ExecutionRecord>> list_recent(std::size_t limit) override { return inner_.list_recent(limit); }
  Task<bool> remove(std::string run_id) override { return inner_.remove(std::move(run_id)); }

  std::vector<ExecutionRecord> written() const {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  std::optional<StringMap> earlier_;
  stores::InMemoryExecutionStore inner_;
  mutable std::mutex mu_;
  std::vector<ExecutionRecord> written_;
};

// Calls `hook` when the completion entry of node `node_id` is written, that
// is after the node returned outputs and before its level ends.
class HookedHistoryStore final : public HistoryStore {
 public:
  HookedHistoryStore(std::string node_id, std::function<void()> hook)
      : node_id_(std::move(node_id)), hook_(std::move(hook)) {}

  boost::asio::awaitable<Result<void, StoreError>> record(WorkflowHistoryRecord record) override {
    return inner_.record(std::move(record));
  }
  boost::asio::awaitable<Result<void, StoreError>> append_node(std::string run_id, NodeHistoryEntry entry) override {
    if (entry.node_id == node_id_ && entry.status == NodeStatus::Completed) hook_();
    return inner_.append_node(std::move(run_id), std::move(entry));
  }

 private:
  std::string node_id_;
  std::function<void()> hook_;
  stores::InMemoryHistoryStore inner_;
};

using RuntimeRecordsTest = RuntimeHarness;

struct EventCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> nodes;  // a chain
  std::vector<std::string> expected;                        // "topic node_id-or-run"
};

class LifecycleEventsTest : public RuntimeRecordsTest, public ::testing::WithParamInterface<EventCase> {};

// The run's events reach the bus through the forwarder, in order, with the
// runtime as actor and the run id as correlation id.
TEST_P(LifecycleEventsTest, EventsReachTheBusInOrder) {
  const EventCase& c = GetParam();
  auto bus = std::make_shared<stores::InProcessEventBus>();
  std::mutex mu;
  std::vector<DomainEvent> seen;
  auto handler = make_event_handler([&](const DomainEvent& e) {
    std::lock_guard lock(mu);
    seen.push_back(e);
  });
  for (const char* topic : {"workflow.started", "workflow.completed", "node.started", "node.completed", "node.failed"}) {
    ASSERT_TRUE(common::async::run_blocking(io, bus->subscribe(topic, handler)));
  }
  Runtime& rt = runtime(RuntimeConfig{}, RuntimeStores{nullptr, nullptr, nullptr, nullptr, nullptr, bus});
  auto result = run(rt, chain(c.nodes), ValueMap{{"value", Value(1)}});
  ASSERT_TRUE(bus->wait_idle());  // delivery runs on the bus's dispatch thread

  std::lock_guard lock(mu);
  std::vector<std::string> got;
  std::string run_id;
  for (const auto& e : seen) {
    EXPECT_EQ(e.actor, "quorvel-runtime");
    if (run_id.empty()) run_id = e.correlation_id;
    EXPECT_EQ(e.correlation_id, run_id);
    const Value* node = e.payload.as_object() ? e.payload.as_object()->get("node_id") : nullptr;
    got.push_back(e.topic + " " +
                  (node && node->as_string() ? std::string(node->as_string()->view()) : std::string("run")));
  }
  EXPECT_EQ(got, c.expected);
  if (result.ok()) {
    EXPECT_EQ(run_id, result->run_id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LifecycleEventsTest,
    ::testing::Values(
        EventCase{"completed",
                  {{"Echo", "a"}, {"Echo", "b"}},
                  {"workflow.started run", "node.started a", "node.completed a", "node.started b", "node.completed b",
                   "workflow.completed run"}},
        // A run cancelled from inside a node: its node fails; no workflow.completed.
        EventCase{"cancelled",
                  {{"Echo", "a"}, {"CancelRun", "stop"}},
                  {"workflow.started run", "node.started a", "node.completed a", "node.started stop",
                   "node.failed stop"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A step abandoned because the run timer fired emits nothing after its start,
// even when the node body ignores the cancellation and returns outputs.
TEST_F(RuntimeRecordsTest, TimedOutRunEmitsNoEventForItsAbandonedStep) {
  auto bus = std::make_shared<stores::InProcessEventBus>();
  std::vector<std::string> topics;
  auto handler = make_event_handler([&](const DomainEvent& e) { topics.push_back(e.topic); });
  for (const char* topic : {"workflow.started", "workflow.completed", "node.started", "node.completed", "node.failed"}) {
    ASSERT_TRUE(common::async::run_blocking(io, bus->subscribe(topic, handler)));
  }
  Runtime& rt = runtime(RuntimeConfig{}, RuntimeStores{nullptr, nullptr, nullptr, nullptr, nullptr, bus});
  auto pending = start(rt, single("Sleep"), {}, ExecuteOpts{std::nullopt, 1s});
  advance(1s);
  ASSERT_TRUE(pending->result.has_value());
  EXPECT_EQ(pending->result->error().kind(), RuntimeExecutionError::Kind::Timeout);
  EXPECT_EQ(trace->finished_ids(), std::vector<std::string>{"n"});  // the body did return
  ASSERT_TRUE(bus->wait_idle());
  EXPECT_EQ(topics, (std::vector<std::string>{"workflow.started", "node.started"}));
  EXPECT_EQ(rt.metrics().nodes_executed(), 0u);
}

// A step whose recording waits for the results lock when the run's time
// limit passes is abandoned there: its outputs never reach the results and
// it is not counted.
TEST_F(RuntimeRecordsTest, StepAbandonedWhileWaitingToRecordLeavesNothing) {
  Runtime& rt = runtime(RuntimeConfig{});
  auto pending = start(rt, single("Sleep", ValueMap{{"sleep_ms", Value(100)}}), {}, ExecuteOpts{std::nullopt, 1s});
  const auto ids = new_run_ids(rt);
  ASSERT_EQ(ids.size(), 1u);
  auto results = rt.in_flight().results(ids[0]);
  ASSERT_NE(results, nullptr);
  auto held = results->mutex.try_lock();
  ASSERT_TRUE(held);
  advance(100ms);  // the node returns; its step waits for the lock held here
  EXPECT_EQ(trace->finished_ids(), std::vector<std::string>{"n"});
  EXPECT_FALSE(pending->result.has_value());
  advance(1s);
  ASSERT_TRUE(pending->result.has_value());
  EXPECT_EQ(pending->result->error().kind(), RuntimeExecutionError::Kind::Timeout);
  ASSERT_EQ(results->nodes.size(), 1u);
  EXPECT_FALSE(results->nodes[0].outputs.has_value());
  EXPECT_EQ(results->completed, 0u);
  EXPECT_EQ(rt.metrics().nodes_executed(), 0u);
}

struct CheckpointCase {
  const char* name;
  CheckpointPolicy policy;
  std::vector<std::uint64_t> levels;       // current_level of each save, in save order
  std::vector<std::size_t> completed;      // completed node count of each save
};

class CheckpointPolicyTest : public RuntimeRecordsTest, public ::testing::WithParamInterface<CheckpointCase> {};

// a -> (b, c) -> d: per_node saves after every node with the node's own
// level; per_level after every level with the next level's index.
TEST_P(CheckpointPolicyTest, SavesFollowThePolicy) {
  const CheckpointCase& c = GetParam();
  auto checkpoints = std::make_shared<RecordingCheckpointStore>();
  RuntimeConfig config;
  config.checkpoint_policy = c.policy;
  Runtime& rt = runtime(config, RuntimeStores{checkpoints, nullptr, nullptr, nullptr, nullptr, nullptr});
  WorkflowBuilder b;
  for (const char* id : {"a", "b", "c", "d"}) b.add_node("Echo", id, {});
  b.add_connection("a", "value", "b", "value");
  b.add_connection("a", "value", "c", "value");
  b.add_connection("b", "value", "d", "value");
  auto result = run(rt, build(b), ValueMap{{"value", Value(1)}});
  ASSERT_TRUE(result.ok());

  const auto saved = checkpoints->saved();
  std::vector<std::uint64_t> levels;
  std::vector<std::size_t> completed;
  for (const auto& cp : saved) {
    EXPECT_EQ(cp.run_id, result->run_id);
    EXPECT_EQ(cp.workflow_inputs, (ValueMap{{"value", Value(1)}}));
    levels.push_back(cp.current_level);
    completed.push_back(cp.completed_nodes.size());
  }
  EXPECT_EQ(levels, c.levels);
  EXPECT_EQ(completed, c.completed);
  if (!saved.empty()) {
    EXPECT_TRUE(saved.back().pending_node_ids.empty());
  }
  EXPECT_EQ(checkpoints->held(), saved.size());  // a completed run keeps them
}

INSTANTIATE_TEST_SUITE_P(
    Policies, CheckpointPolicyTest,
    ::testing::Values(CheckpointCase{"never", CheckpointPolicy::Never, {}, {}},
                      CheckpointCase{"per_level", CheckpointPolicy::PerLevel, {1, 2, 3}, {1, 3, 4}},
                      CheckpointCase{"per_node", CheckpointPolicy::PerNode, {0, 1, 1, 2}, {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A drained run keeps the checkpoints of the levels that finished. A level
// whose step was cut short by the cancellation is not checkpointed; a level
// whose nodes all returned before the run noticed the cancellation is, even
// though the run then ends cancelled.
TEST_F(RuntimeRecordsTest, DrainedRunKeepsOneCheckpointPerFinishedLevel) {
  // Cut short: the cancelling node can only end through the cancellation.
  {
    auto checkpoints = std::make_shared<RecordingCheckpointStore>();
    auto dlq = std::make_shared<stores::InMemoryDeadLetterQueue>();
    RuntimeConfig config;
    config.checkpoint_policy = CheckpointPolicy::PerLevel;
    Runtime& rt = runtime(config, RuntimeStores{checkpoints, nullptr, nullptr, dlq, nullptr, nullptr});
    WorkflowBuilder b;
    b.add_node("Echo", "first", {});
    b.add_node("CancelRun", "stop", ValueMap{{"cause", Value(2)}});
    b.add_connection("first", "value", "stop", "value");
    auto result = run(rt, build(b), ValueMap{{"value", Value(1)}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), "workflow execution was cancelled: runtime drain timeout expired");
    const auto saved = checkpoints->saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].current_level, 1u);
    EXPECT_EQ(saved[0].pending_node_ids, std::vector<std::string>{"stop"});
    EXPECT_EQ(checkpoints->held(), 1u);  // a drained run is not purged
    auto dead = common::async::run_blocking(io, dlq->peek(10));
    ASSERT_TRUE(dead.ok());
    EXPECT_EQ(dead->size(), 1u);
  }
  // Finished first: the drain lands after "last" returned its outputs.
  {
    auto checkpoints = std::make_shared<RecordingCheckpointStore>();
    Runtime* rt = nullptr;
    auto history = std::make_shared<HookedHistoryStore>("last", [&] { rt->in_flight().cancel_all(CancelCause::DrainTimeout); });
    RuntimeConfig config;
    config.checkpoint_policy = CheckpointPolicy::PerLevel;
    rt = &runtime(config, RuntimeStores{checkpoints, nullptr, history, nullptr, nullptr, nullptr});
    auto result = run(*rt, chain({{"Echo", "first"}, {"Echo", "last"}}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), "workflow execution was cancelled: runtime drain timeout expired");
    const auto saved = checkpoints->saved();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].current_level, 2u);
    EXPECT_TRUE(saved[1].pending_node_ids.empty());
  }
}

struct MetadataCase {
  const char* name;
  std::optional<StringMap> earlier;  // none: get() fails
  StringMap start;                   // metadata of the Running record
  StringMap terminal;                // metadata of the terminal record
  std::size_t warnings;
};

class InheritedMetadataTest : public RuntimeRecordsTest, public ::testing::WithParamInterface<MetadataCase> {};

// A run inherits the search metadata and the kill marker of an earlier record
// of its run id, never that attempt's outcome keys.
TEST_P(InheritedMetadataTest, StartRecordCarriesWhatTheEarlierAttemptLeft) {
  const MetadataCase& c = GetParam();
  auto store = std::make_shared<EarlierAttemptStore>(c.earlier);
  auto capture = common::log::CaptureSink::install();
  Runtime& rt = runtime(RuntimeConfig{}, RuntimeStores{nullptr, store, nullptr, nullptr, nullptr, nullptr});
  ASSERT_TRUE(run(rt, single("Echo")).ok());

  const auto written = store->written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].status, ExecutionStatus::Running);
  EXPECT_EQ(written[0].metadata, c.start);
  EXPECT_EQ(written[1].status, ExecutionStatus::Completed);
  EXPECT_EQ(written[1].metadata, c.terminal);
  EXPECT_EQ(capture->find("execution_store.get(start) failed; the Running marker below carries no inherited search "
                          "metadata, and any sticky kill marker on this run_id is not carried forward \u2014 a later "
                          "resume of a pre-kill checkpoint will not be refused")
                .size(),
            c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Earlier, InheritedMetadataTest,
    ::testing::Values(
        MetadataCase{"earlier_record",
                     StringMap{{"quorvel_terminal_outcome", "failed"},
                               {"quorvel_checkpoint_purged", "true"},
                               {"quorvel_run_killed_at", "2024-01-01T00:00:05Z"},
                               {"customer", "acme"}},
                     StringMap{{"quorvel_run_killed_at", "2024-01-01T00:00:05Z"}, {"customer", "acme"}},
                     StringMap{{"quorvel_run_killed_at", "2024-01-01T00:00:05Z"},
                               {"customer", "acme"},
                               {"quorvel_terminal_outcome", "completed"},
                               {"quorvel_checkpoint_purged", "false"}},
                     0},
        MetadataCase{"get_fails",
                     std::nullopt,
                     StringMap{},
                     StringMap{{"quorvel_terminal_outcome", "completed"}, {"quorvel_checkpoint_purged", "false"}},
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::core::testing
