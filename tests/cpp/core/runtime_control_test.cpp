// Run control: hard time limits, the workflow permit and the pause gate,
// driven on a manual clock.
#include <gtest/gtest.h>

#include "common/async/run_blocking.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"
#include "stores/execution/in_memory_execution_store.hpp"
#include "stores/history/in_memory_history_store.hpp"
#include "runtime_harness.hpp"

namespace quorvel::core::testing {
namespace {

using std::chrono::nanoseconds;

class RuntimeControlTest : public RuntimeHarness {
 protected:
  std::vector<ExecutionRecord> records() {
    auto recent = common::async::run_blocking(io, execution->list_recent(100));
    EXPECT_TRUE(recent.ok());
    return recent.ok() ? *recent : std::vector<ExecutionRecord>{};
  }
  RuntimeStores stores() const { return {nullptr, execution, history, dlq, nullptr, nullptr}; }

  std::shared_ptr<stores::InMemoryExecutionStore> execution = std::make_shared<stores::InMemoryExecutionStore>();
  std::shared_ptr<stores::InMemoryHistoryStore> history = std::make_shared<stores::InMemoryHistoryStore>();
  std::shared_ptr<stores::InMemoryDeadLetterQueue> dlq = std::make_shared<stores::InMemoryDeadLetterQueue>();
};

struct LimitCase {
  const char* name;
  std::optional<nanoseconds> workflow_timeout;
  nanoseconds time_limit;
  nanoseconds fires_after;
  const char* message;
};

class HardLimitTest : public RuntimeControlTest, public ::testing::WithParamInterface<LimitCase> {};

// The smaller of the configured timeout and the time limit ends the run,
// and the message names the one that did.
TEST_P(HardLimitTest, TheSmallerLimitEndsTheRunAndIsReported) {
  const LimitCase& c = GetParam();
  RuntimeConfig config;
  config.workflow_timeout = c.workflow_timeout;
  Runtime& rt = runtime(config, stores());
  auto pending = start(rt, single("Sleep"), {}, ExecuteOpts{std::nullopt, c.time_limit});
  ASSERT_EQ(trace->started_ids(), std::vector<std::string>{"n"});
  const auto ids = new_run_ids(rt);
  ASSERT_EQ(ids.size(), 1u);
  const std::string pending_run_id = ids[0];

  advance(c.fires_after - 1ms);
  EXPECT_FALSE(pending->result.has_value());
  advance(1ms);
  ASSERT_TRUE(pending->result.has_value());
  ASSERT_FALSE(pending->result->ok());
  EXPECT_EQ(pending->result->error().kind(), RuntimeExecutionError::Kind::Timeout);
  EXPECT_EQ(pending->result->error().to_string(), c.message);

  // The step was abandoned mid-sleep: whatever the node body did after being
  // cancelled, nothing of it is recorded; the run is recorded as timed out.
  EXPECT_EQ(rt.metrics().nodes_executed(), 0u);
  EXPECT_EQ(rt.metrics().nodes_failed(), 0u);
  const auto nodes = history->node_history(pending_run_id);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].status, NodeStatus::Running);
  EXPECT_EQ(rt.in_flight().size(), 0u);
  EXPECT_EQ(rt.metrics().workflows_failed(), 1u);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].status, ExecutionStatus::Failed);
  EXPECT_EQ(recs[0].metadata.at("quorvel_terminal_outcome"), "timed_out");
  auto dead = common::async::run_blocking(io, dlq->peek(10));
  ASSERT_TRUE(dead.ok());
  EXPECT_EQ(dead->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HardLimitTest,
    ::testing::Values(LimitCase{"time_limit_alone", std::nullopt, 2s, 2s, "workflow execution timed out after 2s"},
                      LimitCase{"time_limit_smaller", 5s, 2s, 2s, "workflow execution timed out after 2s"},
                      LimitCase{"workflow_timeout_smaller", 1s, 5s, 1s, "workflow execution timed out after 1s"},
                      // A tie reports the configured timeout.
                      LimitCase{"tie", 3s, 3s, 3s, "workflow execution timed out after 3s"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CancelAtTimerCase {
  const char* name;
  CancelCause cause;
  const char* message;
  const char* outcome;
};

class CancelledAtTimerTest : public RuntimeControlTest, public ::testing::WithParamInterface<CancelAtTimerCase> {};

// A run cancelled while its only step still waits for a node permit cannot
// notice the cancellation itself; when the run timer then fires, the run is
// reported cancelled (with its cause), not timed out.
TEST_P(CancelledAtTimerTest, ACancelledRunIsCancelledWhenTheTimerFires) {
  const CancelAtTimerCase& c = GetParam();
  RuntimeConfig config;
  config.max_concurrent_nodes = 1;
  Runtime& rt = runtime(config, stores());
  auto holder = start(rt, single("Sleep", ValueMap{{"sleep_ms", Value(60'000)}}, "holder"));
  const auto holder_id = new_run_ids(rt);
  ASSERT_EQ(holder_id.size(), 1u);

  auto waiter = start(rt, single("Echo", {}, "waiter"), {}, ExecuteOpts{std::nullopt, 2s});
  const auto waiter_id = new_run_ids(rt, holder_id);
  ASSERT_EQ(waiter_id.size(), 1u);
  ASSERT_TRUE(rt.in_flight().cancel(waiter_id[0], c.cause));
  settle();
  EXPECT_FALSE(waiter->result.has_value()) << "the step waits for its permit without watching the token";

  advance(2s);
  ASSERT_TRUE(waiter->result.has_value());
  ASSERT_FALSE(waiter->result->ok());
  const auto* cancelled = waiter->result->error().get<RuntimeExecutionError::Cancelled>();
  ASSERT_NE(cancelled, nullptr) << waiter->result->error().to_string();
  EXPECT_EQ(cancelled->cause, c.cause);
  EXPECT_EQ(waiter->result->error().to_string(), c.message);
  EXPECT_EQ(trace->started_ids(), std::vector<std::string>{"holder"});

  std::optional<ExecutionRecord> waiter_record;
  for (auto& r : records())
    if (r.run_id == waiter_id[0]) waiter_record = r;
  ASSERT_TRUE(waiter_record.has_value());
  EXPECT_EQ(waiter_record->status, ExecutionStatus::Cancelled);
  EXPECT_EQ(waiter_record->metadata.at("quorvel_terminal_outcome"), c.outcome);

  // The holder is untouched and finishes on its own time.
  advance(58s);
  ASSERT_TRUE(holder->result.has_value());
  EXPECT_TRUE(holder->result->ok());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CancelledAtTimerTest,
    ::testing::Values(CancelAtTimerCase{"requested", CancelCause::Requested, "workflow execution was cancelled",
                                        "cancelled_by_request"},
                      CancelAtTimerCase{"drain", CancelCause::DrainTimeout,
                                        "workflow execution was cancelled: runtime drain timeout expired",
                                        "cancelled_by_drain"}),
    [](const auto& info) { return std::string(info.param.name); });

// With one workflow permit a second run waits, unregistered and unrecorded,
// until the first returns; then it runs normally.
TEST_F(RuntimeControlTest, SecondRunWaitsForTheWorkflowPermit) {
  RuntimeConfig config;
  config.max_concurrent_workflows = 1;
  Runtime& rt = runtime(config, stores());
  auto first = start(rt, single("Sleep", ValueMap{{"sleep_ms", Value(10'000)}}, "slow"));
  auto second = start(rt, single("Echo", {}, "quick"));

  EXPECT_FALSE(second->result.has_value());
  EXPECT_EQ(trace->started_ids(), std::vector<std::string>{"slow"});
  EXPECT_EQ(rt.in_flight().size(), 1u);
  EXPECT_EQ(rt.metrics().workflows_started(), 1u);
  EXPECT_EQ(records().size(), 1u);

  advance(10s);
  ASSERT_TRUE(first->result.has_value() && second->result.has_value());
  EXPECT_TRUE(first->result->ok());
  EXPECT_TRUE(second->result->ok());
  EXPECT_EQ(trace->finished_ids(), (std::vector<std::string>{"slow", "quick"}));
  EXPECT_EQ(rt.metrics().workflows_completed(), 2u);
}

// The permit wait is bounded by the time limit: the waiter times out without
// a trace, and its abandoned wait does not keep a permit from later runs.
TEST_F(RuntimeControlTest, PermitWaitTimesOutWithoutTraceAndLeaksNoPermit) {
  RuntimeConfig config;
  config.max_concurrent_workflows = 1;
  Runtime& rt = runtime(config, stores());
  auto first = start(rt, single("Sleep", ValueMap{{"sleep_ms", Value(10'000)}}, "slow"));
  auto waiter = start(rt, single("Echo", {}, "never"), {}, ExecuteOpts{std::nullopt, 2s});

  advance(2s);
  ASSERT_TRUE(waiter->result.has_value());
  ASSERT_FALSE(waiter->result->ok());
  EXPECT_EQ(waiter->result->error().to_string(), "workflow execution timed out after 2s");
  EXPECT_EQ(records().size(), 1u);  // the first run's only
  EXPECT_EQ(rt.metrics().workflows_started(), 1u);
  auto dead = common::async::run_blocking(io, dlq->peek(10));
  ASSERT_TRUE(dead.ok());
  EXPECT_TRUE(dead->empty());

  advance(8s);
  ASSERT_TRUE(first->result.has_value());
  EXPECT_TRUE(first->result->ok());
  auto later = run(rt, single("Echo", {}, "later"));
  EXPECT_TRUE(later.ok());
  EXPECT_EQ(trace->started_ids(), (std::vector<std::string>{"slow", "later"}));
}

enum class AfterPause { Resume, Cancel };

class PauseGateTest : public RuntimeControlTest, public ::testing::WithParamInterface<AfterPause> {};

// A pause requested during level 0 holds the run before level 1, however long
// it lasts; a resume continues with level 1, a cancellation ends the run.
TEST_P(PauseGateTest, PausedRunWaitsBetweenLevels) {
  Runtime& rt = runtime(RuntimeConfig{}, stores());
  auto pending = start(rt, chain({{"Sleep", "first"}, {"Echo", "second"}, {"Echo", "third"}},
                                 ValueMap{{"sleep_ms", Value(1'000)}}),
                       ValueMap{{"value", Value(1)}});
  const auto id = new_run_ids(rt);
  ASSERT_EQ(id.size(), 1u);
  ASSERT_TRUE(rt.in_flight().pause(id[0]));

  advance(1s);
  EXPECT_EQ(trace->finished_ids(), std::vector<std::string>{"first"});
  advance(1h);
  EXPECT_FALSE(pending->result.has_value());
  EXPECT_EQ(trace->started_ids(), std::vector<std::string>{"first"});

  if (GetParam() == AfterPause::Resume) {
    ASSERT_TRUE(rt.in_flight().resume(id[0]));
    settle();
    ASSERT_TRUE(pending->result.has_value());
    ASSERT_TRUE(pending->result->ok()) << pending->result->error().to_string();
    EXPECT_EQ((*pending->result)->nodes_executed, 3u);
    EXPECT_EQ(*(*pending->result)->results.at("third").get("value"), Value(1));
  } else {
    ASSERT_TRUE(rt.in_flight().cancel(id[0], CancelCause::Requested));
    settle();
    ASSERT_TRUE(pending->result.has_value());
    ASSERT_FALSE(pending->result->ok());
    EXPECT_EQ(pending->result->error().to_string(), "workflow execution was cancelled");
    EXPECT_EQ(trace->started_ids(), std::vector<std::string>{"first"});
  }
  EXPECT_EQ(rt.in_flight().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PauseGateTest, ::testing::Values(AfterPause::Resume, AfterPause::Cancel),
                         [](const auto& info) { return info.param == AfterPause::Resume ? "resume" : "cancel"; });

// A resume that arrives before the gate is reached lets the run through.
TEST_F(RuntimeControlTest, PauseWithdrawnBeforeTheGateDoesNotHold) {
  Runtime& rt = runtime(RuntimeConfig{}, stores());
  auto pending = start(rt, chain({{"Sleep", "first"}, {"Echo", "second"}}, ValueMap{{"sleep_ms", Value(1'000)}}));
  const auto id = new_run_ids(rt);
  ASSERT_EQ(id.size(), 1u);
  ASSERT_TRUE(rt.in_flight().pause(id[0]));
  ASSERT_TRUE(rt.in_flight().resume(id[0]));
  advance(1s);
  ASSERT_TRUE(pending->result.has_value());
  EXPECT_TRUE(pending->result->ok());
}

}  // namespace
}  // namespace quorvel::core::testing
