/*
 * Drives a task queue held in the memory of one process through submitting, claiming, completing,
 * failing and retrying. A task waits as pending, becomes running when a worker claims it, and then
 * either finishes or goes back to pending with a delay if its retry policy allows. Most tests read
 * the state back through the status and the pending count. Time comes from a manual clock, so
 * delays are tested to the millisecond without sleeping. Two tests use real threads to check the
 * capacity bound and that no task is handed out twice.
 */
#include "stores/task_queue/in_process_task_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "core/store_api/records.hpp"

namespace quorvel::stores {
namespace {

using namespace core;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Every call builds its own io_context, so several threads can use this helper at once, as the
// concurrent submission test does.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return common::async::run_blocking(io, std::move(task));
}

// Equal arguments give equal tasks, which lets a test compare a stored task with a freshly built
// one. No retry policy is set, so a failure is final unless the test adds one.
WorkflowTask task(std::string id, std::int32_t priority = 0, std::string queue = "default") {
  WorkflowTask t;
  t.task_id = std::move(id);
  t.workflow_hash = "0123456789abcdef";
  t.inputs = ValueMap{{"n", 1}};
  t.priority = priority;
  t.queue_name = std::move(queue);
  return t;
}

class InProcessTaskQueueTest : public ::testing::Test {
 protected:
  // Wall time 2026-01-31T08:05:09Z.
  common::async::ManualClock clock_{std::chrono::system_clock::time_point(seconds(1769846709))};

  // Returns nothing both when no task is claimable and when the claim itself fails, but the second
  // case also marks the test as failed.
  std::optional<std::string> claim_id(TaskQueue& q, std::vector<std::string> queues = {}) {
    auto got = run(q.claim_from_queues("w1", std::move(queues)));
    EXPECT_TRUE(got);
    if (!got || !*got) return std::nullopt;
    return (*got)->task_id;
  }
  std::size_t pending(TaskQueue& q) { return run(q.pending_count()).value(); }
  // For ids that are known to exist: the first value() unwraps the result, the second the optional
  // entry inside it.
  TaskEntry entry(TaskQueue& q, std::string id) { return run(q.status(std::move(id))).value().value(); }
};

TEST_F(InProcessTaskQueueTest, CapacityZeroRefusesEveryTask) {
  InProcessTaskQueue q(0, clock_);
  EXPECT_EQ(pending(q), 0u);
  // The repeated id shows that a refused task leaves nothing behind that a later submission could
  // replace.
  for (const char* id : {"a", "b", "a"}) {
    auto r = run(q.submit(task(id)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TaskQueueError::Kind::QueueFull);
    EXPECT_EQ(r.error().to_string(), "queue is full (capacity: 0)");
  }
  EXPECT_EQ(pending(q), 0u);
  EXPECT_FALSE(run(q.status("a")).value());
  EXPECT_FALSE(run(q.claim("w1")).value());
}

TEST_F(InProcessTaskQueueTest, RefusesWhatAStoredQueueCouldNotKeep) {
  Value deep = ValueMap{};
  // Each round wraps the value in a one-element array, ending 200 levels deep, beyond what the
  // JSON reader accepts.
  for (int i = 0; i < 200; ++i) deep = Value(Array{std::move(deep)});
  struct Case {
    std::string name;
    ValueMap inputs;
    StringMap metadata;
    std::string message_start;
  };
  const std::string prefix = "queue backend error: ";
  // The messages give the path to the offending value with indexes from zero, so inputs["a"][1] is
  // the second array element. Where the full text is not fixed here, the case states just its
  // beginning.
  const std::vector<Case> cases = {
      {"NaN", ValueMap{{"x", std::numeric_limits<double>::quiet_NaN()}}, {},
       prefix + "inputs of task t cannot be stored as JSON: the float NaN at inputs[\"x\"] has no JSON form"},
      {"nested infinity", ValueMap{{"a", Array{Value(1), Value(-std::numeric_limits<double>::infinity())}}}, {},
       prefix + "inputs of task t cannot be stored as JSON: the float -inf at inputs[\"a\"][1] has no JSON form"},
      {"bytes", ValueMap{{"b", ValueMap{{"c", Value(SharedBytes(std::string_view("\x01")))}}}}, {},
       prefix + "inputs of task t cannot be stored as JSON: bytes at inputs[\"b\"][\"c\"] have no JSON form"},
      {"invalid UTF-8", ValueMap{{"s", std::string_view("\xff")}}, {},
       prefix + "inputs of task t cannot be stored as JSON: "},
      {"nesting past the reader's limit", ValueMap{{"d", deep}}, {},
       prefix + "inputs of task t cannot be stored as JSON: recursion limit exceeded"},
      {"invalid UTF-8 in metadata", ValueMap{}, {{"k", "\xc3"}}, prefix + "metadata of task t cannot be stored"},
  };
  InProcessTaskQueue q(10, clock_);
  // The good task has priority 4 and the refused ones 0, so even a partial overwrite of the
  // pending entry would show up in the comparison.
  ASSERT_TRUE(run(q.submit(task("t", 4))));
  for (const Case& c : cases) {
    WorkflowTask bad = task("t");
    bad.inputs = c.inputs;
    bad.metadata = c.metadata;
    auto r = run(q.submit(bad));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), TaskQueueError::Kind::Backend) << c.name;
    EXPECT_EQ(r.error().to_string().rfind(c.message_start, 0), 0u) << c.name << ": " << r.error().to_string();
    // The pending entry of the same id is left as it was.
    EXPECT_EQ(entry(q, "t").task, task("t", 4)) << c.name;
  }
  EXPECT_EQ(pending(q), 1u);
}

// Both constructor arguments have defaults: capacity 100 and a clock supplied by the queue.
TEST_F(InProcessTaskQueueTest, NewQueueIsEmptyWithDefaultCapacity) {
  InProcessTaskQueue q;
  EXPECT_EQ(q.capacity(), 100u);
  EXPECT_EQ(pending(q), 0u);
  EXPECT_FALSE(run(q.claim("w1")).value());
}

TEST_F(InProcessTaskQueueTest, CapacityCountsOnlyPendingIds) {
  InProcessTaskQueue q(2, clock_);
  ASSERT_TRUE(run(q.submit(task("a"))));
  ASSERT_TRUE(run(q.submit(task("b"))));

  // A refused task is dropped and leaves an entry of the same id untouched.
  WorkflowTask other = task("a", 9);
  // The full check comes before the look at the id: a is already pending and would need no extra
  // place, yet its resubmission is refused.
  auto full = run(q.submit(other));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "queue is full (capacity: 2)");
  EXPECT_EQ(entry(q, "a").task, task("a"));
  EXPECT_EQ(pending(q), 2u);

  // A claimed task keeps its entry but no longer counts as pending, which frees the place that c
  // takes.
  ASSERT_EQ(claim_id(q), "a");
  EXPECT_TRUE(run(q.submit(task("c"))));
  EXPECT_EQ(pending(q), 2u);
}

// Concurrent submitters never push the pending list past the bound.
TEST_F(InProcessTaskQueueTest, CapacityHoldsUnderConcurrentSubmission) {
  // Eight threads offer 40 tasks each, 320 in all, for 50 places. No task is claimed meanwhile, so
  // exactly 50 must be accepted, not merely at most 50.
  constexpr std::size_t kCapacity = 50;
  InProcessTaskQueue q(kCapacity, clock_);
  std::atomic<std::size_t> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the thread is already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (run(q.submit(task("t" + std::to_string(t) + "-" + std::to_string(i))))) ++accepted;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(accepted.load(), kCapacity);
  EXPECT_EQ(pending(q), kCapacity);
  // Claiming until nothing is left counts the tasks really in line, in case the reported count and
  // the line disagree.
  std::size_t claimed = 0;
  while (claim_id(q)) ++claimed;
  EXPECT_EQ(claimed, kCapacity);
}

TEST_F(InProcessTaskQueueTest, ClaimsLowestPriorityThenEarliest) {
  InProcessTaskQueue q(10, clock_);
  // The extreme priorities catch an ordering that subtracts or negates values, which would
  // overflow here.
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The clock stands still, so p1a and p1b have the same submission time; their order must come
  // from the sequence of the submit calls.
  for (auto [id, prio] : std::vector<std::pair<std::string, std::int32_t>>{
           {"p5", 5}, {"p1a", 1}, {"max", kMax}, {"p1b", 1}, {"min", kMin}}) {
    ASSERT_TRUE(run(q.submit(task(id, prio))));
  }
  std::vector<std::string> order;
  while (auto id = claim_id(q)) order.push_back(*id);
  EXPECT_EQ(order, (std::vector<std::string>{"min", "p1a", "p1b", "p5", "max"}));
}

TEST_F(InProcessTaskQueueTest, ClaimSetsRunningAndStampsTimes) {
  InProcessTaskQueue q(10, clock_);
  ASSERT_TRUE(run(q.submit(task("t"))));
  TaskEntry e = entry(q, "t");
  EXPECT_EQ(e.status, TaskStatus::pending());
  EXPECT_EQ(e.submitted_at, "2026-01-31T08:05:09Z");
  EXPECT_FALSE(e.claimed_at);

  // Submission at :09 plus two seconds makes the claim time :11, so the two stamps cannot be mixed
  // up.
  clock_.advance(seconds(2));
  auto got = run(q.claim("worker-7"));
  ASSERT_TRUE(got && *got);
  // The worker gets the task as it was submitted; the claim is recorded in the entry, not in the
  // task.
  EXPECT_EQ(**got, task("t"));
  e = entry(q, "t");
  EXPECT_EQ(e.status.to_string(), "Running(worker=worker-7)");
  EXPECT_EQ(e.claimed_at, "2026-01-31T08:05:11Z");
  EXPECT_EQ(pending(q), 0u);
}

TEST_F(InProcessTaskQueueTest, ClaimFromQueuesSkipsOtherQueuesInPlace) {
  InProcessTaskQueue q(10, clock_);
  ASSERT_TRUE(run(q.submit(task("d1", 0))));
  ASSERT_TRUE(run(q.submit(task("e1", 5, "emails"))));
  ASSERT_TRUE(run(q.submit(task("d2", 0))));

  // e1 is found although d1 and d2 have a better priority: the queue filter applies before the
  // ordering.
  EXPECT_EQ(claim_id(q, {"emails"}), "e1");
  EXPECT_EQ(claim_id(q, {"emails"}), std::nullopt);
  // A name without tasks does no harm, and d1 still comes before d2, so passing over them earlier
  // did not move them.
  EXPECT_EQ(claim_id(q, {"reports", "default"}), "d1");
  EXPECT_EQ(claim_id(q, {"Default"}), std::nullopt);  // exact names only
  EXPECT_EQ(claim_id(q), "d2");
}

TEST_F(InProcessTaskQueueTest, CompleteAndFailNeedARunningTask) {
  InProcessTaskQueue q(10, clock_);
  ASSERT_TRUE(run(q.submit(task("t"))));

  // A pending task cannot be completed without a claim, and the refused call must leave its status
  // alone.
  auto r = run(q.complete("t", "r1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TaskQueueError::Kind::InvalidTransition);
  EXPECT_EQ(r.error().to_string(), "invalid state transition for task t: expected Running, got Pending");
  EXPECT_EQ(entry(q, "t").status, TaskStatus::pending());

  ASSERT_EQ(claim_id(q), "t");
  clock_.advance(seconds(1));
  ASSERT_TRUE(run(q.complete("t", "r1")));
  TaskEntry e = entry(q, "t");
  EXPECT_EQ(e.status, TaskStatus::completed("r1"));
  EXPECT_EQ(e.finished_at, "2026-01-31T08:05:10Z");
  EXPECT_EQ(e.claimed_at, "2026-01-31T08:05:09Z");

  // Completing again with the same run id is refused as well; the call is not idempotent.
  r = run(q.complete("t", "r1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid state transition for task t: expected Running, got Completed(run_id=r1)");
  auto f = run(q.fail("t", "boom"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), TaskQueueError::Kind::InvalidTransition);

  // An unknown id gets its own error kind, so a caller can tell it from a task in the wrong state.
  for (auto err : {run(q.complete("nope", "r")).error(), run(q.fail("nope", "e")).error()}) {
    EXPECT_EQ(err.kind(), TaskQueueError::Kind::TaskNotFound);
    EXPECT_EQ(err.to_string(), "task not found: nope");
  }
}

TEST_F(InProcessTaskQueueTest, FailWithoutPolicyIsFinal) {
  InProcessTaskQueue q(10, clock_);
  ASSERT_TRUE(run(q.submit(task("t"))));
  ASSERT_EQ(claim_id(q), "t");
  auto f = run(q.fail("t", "boom"));
  ASSERT_TRUE(f);
  // fail returns the number of the next attempt, and an empty value when there will be none.
  EXPECT_EQ(*f, std::nullopt);
  TaskEntry e = entry(q, "t");
  EXPECT_EQ(e.status.to_string(), "Failed(error=boom)");
  EXPECT_TRUE(e.finished_at);
  EXPECT_EQ(e.task.attempt, 1u);
  EXPECT_EQ(pending(q), 0u);
}

TEST_F(InProcessTaskQueueTest, RetriesWithBackoffUntilPolicyIsSpent) {
  InProcessTaskQueue q(10, clock_);
  WorkflowTask t = task("t");
  // Five retries follow the first attempt. The delay doubles from 1 second: 1, 2, 4, 8, and then
  // 10, because 16 is over the cap.
  t.retry_policy = RetryPolicy{5, Backoff::exponential(RetryDuration::seconds(1), RetryDuration::seconds(10)),
                               RetryFilter::any()};
  ASSERT_TRUE(run(q.submit(t)));

  const std::vector<std::int64_t> delays = {1, 2, 4, 8, 10};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(claim_id(q), "t");
    auto f = run(q.fail("t", "timeout"));
    ASSERT_TRUE(f);
    // The first failure, at i = 0, announces attempt 2, and the fifth announces attempt 6.
    EXPECT_EQ(*f, std::optional<std::uint32_t>(static_cast<std::uint32_t>(i + 2)));
    TaskEntry e = entry(q, "t");
    EXPECT_EQ(e.status, TaskStatus::pending());
    EXPECT_FALSE(e.claimed_at);
    EXPECT_EQ(pending(q), 1u);  // counted while not yet claimable

    // Stopping one millisecond short and then adding it pins the delay from both sides: still held
    // back just before the deadline, claimable exactly on it.
    clock_.advance(seconds(delays[i]) - milliseconds(1));
    EXPECT_EQ(claim_id(q), std::nullopt);
    clock_.advance(milliseconds(1));
  }
  ASSERT_EQ(claim_id(q), "t");
  auto last_claim = entry(q, "t").claimed_at;
  // The stamps have whole seconds, so the clock must move a full second for the finish time to
  // differ from the claim time.
  clock_.advance(seconds(1));
  auto f = run(q.fail("t", "timeout"));
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, std::nullopt);
  TaskEntry e = entry(q, "t");
  EXPECT_EQ(e.status, TaskStatus::failed("timeout"));
  // The first attempt plus five retries; the failure that ends the task does not raise the number.
  EXPECT_EQ(e.task.attempt, 6u);
  EXPECT_EQ(e.claimed_at, last_claim);
  EXPECT_TRUE(e.finished_at);
  EXPECT_NE(e.finished_at, last_claim);
}

TEST_F(InProcessTaskQueueTest, RetryFilterDecides) {
  InProcessTaskQueue q(10, clock_);
  WorkflowTask t = task("t");
  t.retry_policy = RetryPolicy{3, Backoff::fixed(RetryDuration::zero()), RetryFilter::on_substring("timeout")};
  ASSERT_TRUE(run(q.submit(t)));
  ASSERT_EQ(claim_id(q), "t");
  EXPECT_EQ(run(q.fail("t", "read timeout")).value(), std::optional<std::uint32_t>(2));
  ASSERT_EQ(claim_id(q), "t");  // zero delay: claimable at once
  // Retries are left, but the text does not contain "timeout", so the filter alone makes this
  // failure final.
  EXPECT_EQ(run(q.fail("t", "connection refused")).value(), std::nullopt);
}

TEST_F(InProcessTaskQueueTest, RetryMayExceedCapacity) {
  InProcessTaskQueue q(1, clock_);
  WorkflowTask t = task("t");
  t.retry_policy = RetryPolicy{3, Backoff::fixed(RetryDuration::zero()), RetryFilter::any()};
  ASSERT_TRUE(run(q.submit(t)));
  ASSERT_EQ(claim_id(q), "t");
  // Takes the single place that claiming t has freed.
  ASSERT_TRUE(run(q.submit(task("u"))));
  // A retry is let in without the capacity check, since refusing it would lose a task that was
  // already accepted. That makes 2 pending with a capacity of 1.
  EXPECT_TRUE(run(q.fail("t", "x")).value());
  EXPECT_EQ(pending(q), 2u);
  // New tasks stay refused while the count is above the limit, so the check has to cover more than
  // equality.
  EXPECT_FALSE(run(q.submit(task("v"))));
}

TEST_F(InProcessTaskQueueTest, ResubmissionResetsTheEntry) {
  InProcessTaskQueue q(10, clock_);
  ASSERT_TRUE(run(q.submit(task("t"))));
  ASSERT_EQ(claim_id(q), "t");
  // Submitting the id of a running task puts it back to pending with the new contents, here
  // priority 3.
  ASSERT_TRUE(run(q.submit(task("t", 3))));
  EXPECT_EQ(entry(q, "t").status, TaskStatus::pending());
  EXPECT_FALSE(run(q.complete("t", "r1")));  // the first worker lost it

  // Resubmitted while pending: the entry is replaced in place, so the id is
  // counted and handed out once.
  ASSERT_TRUE(run(q.submit(task("t", 3))));
  EXPECT_EQ(pending(q), 1u);
  EXPECT_EQ(entry(q, "t").task.priority, 3);
  EXPECT_EQ(claim_id(q), "t");
  EXPECT_EQ(claim_id(q), std::nullopt);
  EXPECT_EQ(pending(q), 0u);
}

// Whatever the interleaving of claims and retries, a task is held by one
// worker at a time: every claim of a task that is then failed with a
// one-hour delay (the clock stands still) must be its only claim. A race
// shows only now and then, so the rounds repeat it.
TEST_F(InProcessTaskQueueTest, NoTaskIsHandedOutTwiceUnderContention) {
  constexpr int kTasks = 400;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The capacity is well above 400, so no submission or retry in this test depends on the limit.
    InProcessTaskQueue q(1000, clock_);
    for (int i = 0; i < kTasks; ++i) {
      WorkflowTask t = task("t" + std::to_string(i));
      t.retry_policy = RetryPolicy{5, Backoff::fixed(RetryDuration::seconds(3600)), RetryFilter::any()};
      ASSERT_TRUE(run(q.submit(t)));
      // Resubmitting a pending task must not give it a second place in line.
      if (i % 3 == 0) {
        // With every third index submitted twice, 534 calls must still leave 400 pending tasks.
        ASSERT_TRUE(run(q.submit(t)));
      }
    }
    ASSERT_EQ(pending(q), static_cast<std::size_t>(kTasks));

    std::mutex mu;
    std::map<std::string, int> claims;
    // Each thread drives its own io_context. An ASSERT in here returns from the lambda, so it ends
    // this worker and not the whole test.
    auto worker = [&](int w) {
      boost::asio::io_context io;
      const std::string name = "w" + std::to_string(w);
      for (;;) {
        auto got = common::async::run_blocking(io, q.claim(name));
        ASSERT_TRUE(got);
        if (!*got) return;  // nothing claimable: every task waits out its delay
        const std::string id = (*got)->task_id;
        {
          // The map is shared by the four workers; the queue under test gets no lock from the
          // test.
          std::lock_guard lock(mu);
          ++claims[id];
        }
        auto failed = common::async::run_blocking(io, q.fail(id, "boom"));
        // Had two workers held the same task, the second fail could find it no longer running and
        // be refused, so this check catches a race too.
        ASSERT_TRUE(failed) << failed.error().to_string();
      }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) threads.emplace_back(worker, w);
    for (auto& th : threads) th.join();

    EXPECT_EQ(claims.size(), static_cast<std::size_t>(kTasks));
    for (const auto& [id, n] : claims) EXPECT_EQ(n, 1) << id;
    // All tasks are pending again for their retry, yet none is claimable, because the clock has
    // not moved.
    EXPECT_EQ(pending(q), static_cast<std::size_t>(kTasks));
    EXPECT_EQ(claim_id(q), std::nullopt);
  }
}

TEST_F(InProcessTaskQueueTest, ThirtySecondRetryDelayIsHonoured) {
  InProcessTaskQueue q(10, clock_);
  WorkflowTask t = task("t");
  t.retry_policy = RetryPolicy{3, Backoff::fixed(RetryDuration::seconds(30)), RetryFilter::any()};
  ASSERT_TRUE(run(q.submit(t)));
  // Priority 9 ranks behind t, so being handed this task shows that t was held back by its delay
  // and not by its rank.
  ASSERT_TRUE(run(q.submit(task("other", 9))));
  ASSERT_EQ(claim_id(q), "t");
  ASSERT_EQ(run(q.fail("t", "x")).value(), std::optional<std::uint32_t>(2));
  // The delayed task is passed over, not waited for.
  EXPECT_EQ(claim_id(q), "other");
  clock_.advance(seconds(30) - milliseconds(1));
  EXPECT_EQ(claim_id(q), std::nullopt);
  clock_.advance(milliseconds(1));
  EXPECT_EQ(claim_id(q), "t");
}

TEST_F(InProcessTaskQueueTest, HugeRetryDelaySaturates) {
  InProcessTaskQueue q(10, clock_);
  WorkflowTask t = task("t");
  // The largest 64-bit second count plus almost another second does not fit the clock's range, so
  // the deadline has to be clamped to the latest time.
  t.retry_policy = RetryPolicy{3, Backoff::fixed(RetryDuration{std::numeric_limits<std::uint64_t>::max(), 999'999'999}),
                               RetryFilter::any()};
  ASSERT_TRUE(run(q.submit(t)));
  ASSERT_EQ(claim_id(q), "t");
  ASSERT_EQ(run(q.fail("t", "x")).value(), std::optional<std::uint32_t>(2));
  // A wrapped deadline would lie in the past and free the task at once.
  EXPECT_EQ(claim_id(q), std::nullopt);
  // 200 years of 365 days lead to late 2225, which a 64-bit nanosecond clock can still represent,
  // as its range ends in 2262. The task is still not due.
  clock_.advance(std::chrono::hours(24 * 365 * 200));
  EXPECT_EQ(claim_id(q), std::nullopt);
  EXPECT_EQ(pending(q), 1u);
}

TEST_F(InProcessTaskQueueTest, ResubmissionKeepsARetryDelay) {
  InProcessTaskQueue q(10, clock_);
  WorkflowTask t = task("t");
  t.retry_policy = RetryPolicy{3, Backoff::fixed(RetryDuration::seconds(30)), RetryFilter::any()};
  ASSERT_TRUE(run(q.submit(t)));
  ASSERT_EQ(claim_id(q), "t");
  ASSERT_EQ(run(q.fail("t", "x")).value(), std::optional<std::uint32_t>(2));
  // The new task has no retry policy, yet the 30-second wait remains: 29 seconds are not enough
  // and one more is. Resubmitting is no way around a delay.
  ASSERT_TRUE(run(q.submit(task("t"))));
  clock_.advance(seconds(29));
  EXPECT_EQ(claim_id(q), std::nullopt);
  clock_.advance(seconds(1));
  EXPECT_EQ(claim_id(q), "t");
}

}  // namespace
}  // namespace quorvel::stores
