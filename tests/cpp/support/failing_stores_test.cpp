// The failing doubles must fail every operation with the error they were
// given: a double that let one call succeed would hide the error path a test
// means to drive.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "core/store_api/checkpoint.hpp"
#include "core/store_api/records.hpp"
#include "support/failing_checkpoint_store.hpp"
#include "support/failing_dead_letter_queue.hpp"
#include "support/failing_event_bus.hpp"
#include "support/failing_execution_store.hpp"
#include "support/failing_history_store.hpp"
#include "support/failing_idempotency_store.hpp"

namespace quorvel::testing {
namespace {

using namespace core;

template <class T>
T run(boost::asio::awaitable<T> task) {
  // A fresh context per call keeps one operation's work from reaching the next, and blocking until
  // the task ends lets a test check the result in the same expression.
  boost::asio::io_context io;
  return common::async::run_blocking(io, std::move(task));
}

// Fixed rather than read from the clock, so the checkpoints built below carry the same created_at
// on every run.
constexpr std::int64_t kNow = 1704164645;  // 2024-01-02T03:04:05Z

// Inside this helper the parameter run hides the run template above, so a coroutine cannot be
// driven from here by that name.
WorkflowCheckpoint checkpoint(std::string id, std::string run) {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = std::move(id);
  cp.run_id = std::move(run);
  cp.workflow_hash = "00ff00ff00ff00ff";
  cp.created_at = utc_timestamp(common::async::SystemTime(std::chrono::seconds(kNow)));
  return cp;
}

// Comparing the whole text checks both the kind of error and its detail: storage("disk gone") must
// print as "storage error: disk gone", so a double that swapped the kind or lost the detail fails
// here.
TEST(FailingStores, EveryOperationGivesTheConfiguredError) {
  const std::string store_text = "storage error: disk gone";
  FailingExecutionStore exec(StoreError::storage("disk gone"));
  EXPECT_EQ(run(exec.record({})).error().to_string(), store_text);
  EXPECT_EQ(run(exec.get("r")).error().to_string(), store_text);
  EXPECT_EQ(run(exec.search({})).error().to_string(), store_text);
  EXPECT_EQ(run(exec.list_recent(5)).error().to_string(), store_text);
  EXPECT_EQ(run(exec.remove("r")).error().to_string(), store_text);

  FailingHistoryStore history(StoreError::storage("disk gone"));
  EXPECT_EQ(run(history.record({})).error().to_string(), store_text);
  EXPECT_EQ(run(history.append_node("r", {})).error().to_string(), store_text);

  const std::string dlq_text = "DLQ error: injected failure";
  // Built without an argument, so this block pins the double's default error.
  FailingDeadLetterQueue dlq;
  EXPECT_EQ(run(dlq.push({})).error().to_string(), dlq_text);
  EXPECT_EQ(run(dlq.pop()).error().to_string(), dlq_text);
  EXPECT_EQ(run(dlq.peek(1)).error().to_string(), dlq_text);
  EXPECT_EQ(run(dlq.list(1)).error().to_string(), dlq_text);
  EXPECT_EQ(run(dlq.len()).error().to_string(), dlq_text);
  EXPECT_EQ(run(dlq.is_empty()).error().to_string(), dlq_text);
  EXPECT_EQ(run(dlq.remove("x")).error().to_string(), dlq_text);

  const std::string idem_text = "serialization error: bad";
  // A kind other than storage shows that the given error is handed back, not a fixed one.
  FailingIdempotencyStore idem(IdempotencyStoreError::serialization("bad"));
  EXPECT_EQ(run(idem.get("k")).error().to_string(), idem_text);
  EXPECT_EQ(run(idem.put("k", "n", "h", {}, 1)).error().to_string(), idem_text);
  EXPECT_EQ(run(idem.cleanup_expired()).error().to_string(), idem_text);

  // This error takes no detail, so its text has no part after a colon.
  FailingEventBus bus(EventBusError::shutdown());
  EXPECT_EQ(run(bus.publish({})).error().to_string(), "bus shutdown");
  EXPECT_EQ(run(bus.subscribe("t", make_event_handler([](const DomainEvent&) {}))).error().to_string(),
            "bus shutdown");
  EXPECT_EQ(run(bus.unsubscribe("id")).error().to_string(), "bus shutdown");
  EXPECT_EQ(run(bus.shutdown()).error().to_string(), "bus shutdown");
  // The count is a plain number and cannot carry an error; it must still be zero after the
  // subscribe that failed above.
  EXPECT_EQ(bus.subscription_count(), 0u);
}

TEST(FailingCheckpointStore, FailsEveryOperationAndCountsTheCalls) {
  FailingCheckpointStore store;
  const std::string text = "storage error: checkpoint store unavailable";
  // Generic because the operations return results of different value types. ASSERT_FALSE leaves
  // only this lambda, so an unexpected success is reported without reading its error, and the
  // operations after it are still checked.
  auto expect_fails = [&](auto result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), text);
  };
  expect_fails(run(store.save(checkpoint("c", "r"))));
  expect_fails(run(store.load("c")));
  expect_fails(run(store.load_latest("r")));
  expect_fails(run(store.list_incomplete()));
  expect_fails(run(store.delete_checkpoint("c")));
  expect_fails(run(store.delete_run("r")));
  expect_fails(run(store.gc(1)));
  // One for each of the seven operations above; add to this number when another call is added.
  EXPECT_EQ(store.calls(), 7u);
}

}  // namespace
}  // namespace quorvel::testing
