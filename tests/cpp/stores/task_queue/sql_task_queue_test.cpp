// SqlxTaskQueue on a real PostgreSQL (a fresh schema per test), on an SQLite
// file and on the shared in-memory SQLite database: submit, claim order,
// retries, guards, stored JSON, the worker registry and the reapers.
#include "stores/task_queue/sql_task_queue.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../common/postgres_env.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "common/sql/pool.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::stores {
namespace {

namespace sql = common::sql;
using namespace core;
using common::async::run_blocking;
using std::chrono::milliseconds;
using std::chrono::seconds;

enum class Db { Postgres, SqliteFile, SqliteMemory };

std::string db_name(const ::testing::TestParamInfo<Db>& info) {
  switch (info.param) {
    case Db::Postgres: return "Postgres";
    case Db::SqliteFile: return "SqliteFile";
    case Db::SqliteMemory: return "SqliteMemory";
  }
  return "unknown";
}

std::string temp_sqlite_url(const char* tag) { return quorvel::testing::temp_sqlite_url(tag); }

WorkflowTask task(std::string id, std::int32_t priority = 0, std::string queue = "default") {
  WorkflowTask t;
  t.task_id = std::move(id);
  t.workflow_hash = "0123456789abcdef";
  t.inputs = ValueMap{{"n", 1}};
  t.priority = priority;
  t.queue_name = std::move(queue);
  return t;
}

RetryPolicy fixed_retry(std::uint32_t max_retries, std::uint64_t secs) {
  return RetryPolicy{max_retries, Backoff::fixed(RetryDuration::seconds(secs)), RetryFilter::any()};
}

class SqlTaskQueueTest : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Db::Postgres: {
        QV_REQUIRE_POSTGRES(base);
        url_ = testing::fresh_schema_url(base);
        break;
      }
      case Db::SqliteFile: url_ = temp_sqlite_url("q"); break;
      case Db::SqliteMemory: url_ = "sqlite::memory:"; break;
    }
    auto pool = sql::Pool::open(url_, pool_options());
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(pool).value();
    queue_ = make_queue("w1");
  }

  virtual sql::PoolOptions pool_options() const { return {}; }

  std::shared_ptr<SqlxTaskQueue> make_queue(std::string worker, std::uint64_t visibility = 1800) {
    auto q = std::make_shared<SqlxTaskQueue>(pool_, std::move(worker), visibility, clock_);
    auto ready = run(q->initialize());
    EXPECT_TRUE(ready) << ready.error().to_string();
    return q;
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return run_blocking(io_, std::move(op));
  }

  void exec(const std::string& text) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease) << lease.error().message;
    auto done = (*lease)->exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }

  // The first column of the first row as text; nullopt for NULL or no row.
  std::optional<std::string> scalar(const std::string& text) {
    auto lease = pool_->acquire();
    EXPECT_TRUE(lease);
    if (!lease) return std::nullopt;
    auto stmt = (*lease)->prepare(text);
    EXPECT_TRUE(stmt) << stmt.error().message;
    if (!stmt) return std::nullopt;
    auto has_row = stmt->step();
    EXPECT_TRUE(has_row) << has_row.error().message;
    if (!has_row || !*has_row || stmt->row().is_null(0)) return std::nullopt;
    std::string out(stmt->row().text(0));
    (void)stmt->reset();
    return out;
  }

  std::optional<std::string> claim_id(SqlxTaskQueue& q, std::vector<std::string> queues = {}) {
    auto got = run(q.claim_from_queues(q.worker_id(), std::move(queues)));
    EXPECT_TRUE(got) << got.error().to_string();
    if (!got || !*got) return std::nullopt;
    return (*got)->task_id;
  }
  TaskEntry entry(const std::string& id) {
    auto got = run(queue_->status(id));
    EXPECT_TRUE(got && *got) << id;
    return got && *got ? **got : TaskEntry{};
  }
  std::size_t pending() { return run(queue_->pending_count()).value(); }

  bool pg() const { return GetParam() == Db::Postgres; }

  boost::asio::io_context io_;
  // Wall time 2026-01-31T08:05:09Z.
  common::async::ManualClock clock_{std::chrono::system_clock::time_point(seconds(1769846709))};
  std::string url_;
  std::shared_ptr<sql::Pool> pool_;
  std::shared_ptr<SqlxTaskQueue> queue_;
};

INSTANTIATE_TEST_SUITE_P(Backends, SqlTaskQueueTest,
                         ::testing::Values(Db::Postgres, Db::SqliteFile, Db::SqliteMemory), db_name);

// ---------------------------------------------------------------------------
// Set-up

TEST_P(SqlTaskQueueTest, InitializeDetectsBackendAndIsRepeatable) {
  EXPECT_EQ(queue_->is_postgres(), pg());
  auto again = run(queue_->initialize());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM _quorvel_tasks"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM _quorvel_workers"), "0");
}

TEST_P(SqlTaskQueueTest, InitializeUpgradesAnOlderTable) {
  exec("DROP TABLE _quorvel_tasks");
  exec("CREATE TABLE _quorvel_tasks (task_id TEXT PRIMARY KEY, workflow_hash TEXT NOT NULL, "
       "inputs TEXT NOT NULL DEFAULT '{}', priority INTEGER NOT NULL DEFAULT 0, metadata TEXT NOT NULL DEFAULT '{}', "
       "status TEXT NOT NULL DEFAULT 'pending', worker_id TEXT, run_id TEXT, error TEXT, submitted_at TEXT NOT NULL, "
       "claimed_at TEXT, finished_at TEXT, visibility_timeout TEXT)");
  exec("INSERT INTO _quorvel_tasks (task_id, workflow_hash, submitted_at) VALUES ('old', 'h', "
       "'2026-01-01T00:00:00Z')");
  for (int i = 0; i < 2; ++i) {
    auto ready = run(queue_->initialize());
    ASSERT_TRUE(ready) << i << ": " << ready.error().to_string();
  }
  // The old row reads with the new columns' defaults.
  TaskEntry old = entry("old");
  EXPECT_EQ(old.task.queue_name, "default");
  EXPECT_EQ(old.task.attempt, 1u);
  EXPECT_FALSE(old.task.retry_policy);
  WorkflowTask t = task("new");
  t.retry_policy = fixed_retry(3, 30);
  t.time_limit_secs = 60;
  ASSERT_TRUE(run(queue_->submit(t)));
  EXPECT_EQ(run(queue_->status("new")).value()->task, t);
}

// ---------------------------------------------------------------------------
// Submit, claim, status

TEST_P(SqlTaskQueueTest, EveryFieldRoundTrips) {
  WorkflowTask t = task("t1", -7, "emails");
  t.inputs = ValueMap{{"text", "héllo \"q\""}, {"list", Value(Array{Value(1), Value(2.5), Value()})},
                      {"nested", ValueMap{{"ok", true}}}};
  t.metadata = {{"tenant", "acme"}, {"quote", "a\"b"}};
  t.attempt = 4;
  t.retry_policy = RetryPolicy{9, Backoff::exponential(RetryDuration::seconds(1), RetryDuration{60, 5}),
                               RetryFilter::on_substring("timeout")};
  t.time_limit_secs = 300;
  t.soft_time_limit_secs = 240;
  ASSERT_TRUE(run(queue_->submit(t)));

  TaskEntry e = entry("t1");
  EXPECT_EQ(e.task, t);
  EXPECT_EQ(e.status, TaskStatus::pending());
  EXPECT_EQ(e.submitted_at, "2026-01-31T08:05:09Z");
  EXPECT_FALSE(e.claimed_at);
  EXPECT_FALSE(e.finished_at);
  EXPECT_EQ(pending(), 1u);

  clock_.advance(seconds(2));
  auto got = run(queue_->claim("w1"));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, t);
  e = entry("t1");
  EXPECT_EQ(e.status.to_string(), "Running(worker=w1)");
  EXPECT_EQ(e.claimed_at, "2026-01-31T08:05:11Z");
  EXPECT_EQ(scalar("SELECT visibility_timeout FROM _quorvel_tasks WHERE task_id = 't1'"), "2026-01-31T08:35:11Z");
  EXPECT_EQ(pending(), 0u);
  EXPECT_FALSE(run(queue_->status("nope")).value());
}

TEST_P(SqlTaskQueueTest, StoredValuesOutsideTheFieldRangesAreHeld) {
  // An attempt past i32 is stored held; a time limit of 0 reads back as absent.
  WorkflowTask t = task("t");
  t.attempt = std::numeric_limits<std::uint32_t>::max();
  t.time_limit_secs = std::numeric_limits<std::uint32_t>::max();
  t.soft_time_limit_secs = 0;
  ASSERT_TRUE(run(queue_->submit(t)));
  TaskEntry e = entry("t");
  EXPECT_EQ(e.task.attempt, 2147483647u);
  EXPECT_EQ(e.task.time_limit_secs, std::optional<std::uint32_t>(2147483647u));
  EXPECT_EQ(e.task.soft_time_limit_secs, std::nullopt);

  exec("UPDATE _quorvel_tasks SET attempt = -3 WHERE task_id = 't'");
  EXPECT_EQ(entry("t").task.attempt, 1u);
}

TEST_P(SqlTaskQueueTest, ClaimsLowestPriorityThenEarliestSubmission) {
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  ASSERT_TRUE(run(queue_->submit(task("p5", 5))));
  ASSERT_TRUE(run(queue_->submit(task("max", kMax))));
  clock_.advance(seconds(1));
  ASSERT_TRUE(run(queue_->submit(task("p1-late", 1))));
  clock_.set_system(std::chrono::system_clock::time_point(seconds(1769846000)));
  ASSERT_TRUE(run(queue_->submit(task("p1-early", 1))));
  ASSERT_TRUE(run(queue_->submit(task("min", kMin))));
  clock_.advance(seconds(3600));

  std::vector<std::string> order;
  while (auto id = claim_id(*queue_)) order.push_back(*id);
  EXPECT_EQ(order, (std::vector<std::string>{"min", "p1-early", "p1-late", "p5", "max"}));
}

TEST_P(SqlTaskQueueTest, ClaimFromQueuesFiltersByExactName) {
  ASSERT_TRUE(run(queue_->submit(task("d1", 0))));
  ASSERT_TRUE(run(queue_->submit(task("e1", 5, "emails"))));
  ASSERT_TRUE(run(queue_->submit(task("r1", 9, "reports"))));

  EXPECT_EQ(claim_id(*queue_, {"emails"}), "e1");
  EXPECT_EQ(claim_id(*queue_, {"emails"}), std::nullopt);
  EXPECT_EQ(claim_id(*queue_, {"Default"}), std::nullopt);
  EXPECT_EQ(claim_id(*queue_, {"reports", "default"}), "d1");
  EXPECT_EQ(claim_id(*queue_), "r1");
}

// ---------------------------------------------------------------------------
// Complete, fail, retries

TEST_P(SqlTaskQueueTest, CompleteOnlyATaskThisWorkerHolds) {
  auto other = make_queue("w2");
  ASSERT_TRUE(run(queue_->submit(task("t1"))));

  auto r = run(queue_->complete("t1", "r1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid state transition for task t1: expected Running, got pending");

  ASSERT_EQ(claim_id(*other), "t1");
  r = run(queue_->complete("t1", "r1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid state transition for task t1: expected Running, got running");
  EXPECT_EQ(entry("t1").status, TaskStatus::running("w2"));

  clock_.advance(seconds(5));
  ASSERT_TRUE(run(other->complete("t1", "r1")));
  TaskEntry e = entry("t1");
  EXPECT_EQ(e.status, TaskStatus::completed("r1"));
  EXPECT_EQ(e.finished_at, "2026-01-31T08:05:14Z");
  EXPECT_EQ(e.claimed_at, "2026-01-31T08:05:09Z");
  EXPECT_EQ(scalar("SELECT visibility_timeout FROM _quorvel_tasks WHERE task_id = 't1'"), std::nullopt);

  r = run(other->complete("t1", "r2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid state transition for task t1: expected Running, got completed");
  r = run(queue_->complete("nope", "r"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TaskQueueError::Kind::TaskNotFound);
  EXPECT_EQ(r.error().to_string(), "task not found: nope");
}

TEST_P(SqlTaskQueueTest, CompleteAndClaimCompletesThenHandsOverTheNextTask) {
  ASSERT_TRUE(run(queue_->submit(task("a", 0))));
  ASSERT_TRUE(run(queue_->submit(task("e", 1, "emails"))));
  ASSERT_TRUE(run(queue_->submit(task("b", 2))));
  ASSERT_EQ(claim_id(*queue_), "a");
  clock_.advance(seconds(5));

  // The next task comes from the queues asked for, by priority.
  auto both = run(queue_->complete_and_claim("a", "run-a", {"default"}));
  ASSERT_TRUE(both.completed) << both.completed.error().to_string();
  ASSERT_TRUE(both.next && *both.next) << (both.next ? "nothing claimed" : both.next.error().to_string());
  EXPECT_EQ((*both.next)->task_id, "b");
  EXPECT_EQ((*both.next)->inputs, (ValueMap{{"n", 1}}));
  TaskEntry a = entry("a");
  EXPECT_EQ(a.status, TaskStatus::completed("run-a"));
  EXPECT_EQ(a.finished_at, "2026-01-31T08:05:14Z");
  EXPECT_EQ(entry("b").status, TaskStatus::running("w1"));
  EXPECT_EQ(entry("b").claimed_at, "2026-01-31T08:05:14Z");

  // A completion this worker may not make is refused as complete() refuses
  // it; the claim still happens.
  auto other = make_queue("w2");
  auto refused = run(other->complete_and_claim("b", "run-b", {}));
  ASSERT_FALSE(refused.completed);
  EXPECT_EQ(refused.completed.error().to_string(),
            "invalid state transition for task b: expected Running, got running");
  ASSERT_TRUE(refused.next && *refused.next);
  EXPECT_EQ((*refused.next)->task_id, "e");
  EXPECT_EQ(entry("e").status, TaskStatus::running("w2"));
  EXPECT_EQ(entry("b").status, TaskStatus::running("w1"));

  // Nothing left to claim: the completion alone.
  auto last = run(queue_->complete_and_claim("b", "run-b", {}));
  ASSERT_TRUE(last.completed) << last.completed.error().to_string();
  ASSERT_TRUE(last.next);
  EXPECT_FALSE(*last.next);
  EXPECT_EQ(entry("b").status, TaskStatus::completed("run-b"));
  auto missing = run(queue_->complete_and_claim("nope", "r", {}));
  ASSERT_FALSE(missing.completed);
  EXPECT_EQ(missing.completed.error().kind(), TaskQueueError::Kind::TaskNotFound);
}

TEST_P(SqlTaskQueueTest, FailOfATaskNotRunningHere) {
  WorkflowTask retrying = task("retrying");
  retrying.retry_policy = fixed_retry(3, 0);
  ASSERT_TRUE(run(queue_->submit(retrying)));
  ASSERT_TRUE(run(queue_->submit(task("plain"))));

  auto f = run(queue_->fail("retrying", "boom"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string(),
            "invalid state transition for task retrying: retry transition lost race \xE2\x80\x94 task no longer "
            "running for this worker");
  f = run(queue_->fail("plain", "boom"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string(), "invalid state transition for task plain: expected Running, got pending");
  f = run(queue_->fail("nope", "boom"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), TaskQueueError::Kind::TaskNotFound);
  EXPECT_EQ(entry("retrying").status, TaskStatus::pending());
  EXPECT_EQ(entry("retrying").task.attempt, 1u);
}

TEST_P(SqlTaskQueueTest, FailWithoutRetryIsFinal) {
  WorkflowTask t = task("t");
  t.retry_policy = fixed_retry(1, 0);
  ASSERT_TRUE(run(queue_->submit(t)));
  ASSERT_EQ(claim_id(*queue_), "t");
  // One retry: attempt 1 is retried as 2, attempt 2 is final.
  EXPECT_EQ(run(queue_->fail("t", "first")).value(), std::optional<std::uint32_t>(2));
  EXPECT_EQ(scalar("SELECT error FROM _quorvel_tasks WHERE task_id = 't'"), "first");
  ASSERT_EQ(claim_id(*queue_), "t");
  clock_.advance(seconds(1));
  EXPECT_EQ(run(queue_->fail("t", "second")).value(), std::nullopt);
  TaskEntry e = entry("t");
  EXPECT_EQ(e.status.to_string(), "Failed(error=second)");
  EXPECT_EQ(e.task.attempt, 2u);
  EXPECT_EQ(e.finished_at, "2026-01-31T08:05:10Z");
  EXPECT_EQ(claim_id(*queue_), std::nullopt);
}

TEST_P(SqlTaskQueueTest, RetryDelayIsHonoured) {
  WorkflowTask slow = task("slow");
  slow.retry_policy = fixed_retry(3, 30);
  WorkflowTask quick = task("quick", 1);
  quick.retry_policy = RetryPolicy{3, Backoff::fixed(RetryDuration{0, 500'000'000}), RetryFilter::any()};
  ASSERT_TRUE(run(queue_->submit(slow)));
  ASSERT_TRUE(run(queue_->submit(quick)));

  ASSERT_EQ(claim_id(*queue_), "slow");
  EXPECT_EQ(run(queue_->fail("slow", "x")).value(), std::optional<std::uint32_t>(2));
  ASSERT_EQ(claim_id(*queue_), "quick");
  EXPECT_EQ(run(queue_->fail("quick", "x")).value(), std::optional<std::uint32_t>(2));

  // Half a second rounds down to no delay; thirty seconds are waited out
  // while the task counts as pending.
  EXPECT_EQ(claim_id(*queue_), "quick");
  EXPECT_EQ(pending(), 1u);
  clock_.advance(seconds(29));
  EXPECT_EQ(claim_id(*queue_), std::nullopt);
  clock_.advance(seconds(1));
  EXPECT_EQ(claim_id(*queue_), "slow");
  EXPECT_EQ(entry("slow").task.attempt, 2u);
}

TEST_P(SqlTaskQueueTest, HugeRetryDelaySaturates) {
  WorkflowTask t = task("t");
  t.retry_policy =
      RetryPolicy{3, Backoff::fixed(RetryDuration{std::numeric_limits<std::uint64_t>::max(), 0}), RetryFilter::any()};
  ASSERT_TRUE(run(queue_->submit(t)));
  ASSERT_EQ(claim_id(*queue_), "t");
  EXPECT_EQ(run(queue_->fail("t", "x")).value(), std::optional<std::uint32_t>(2));
  EXPECT_EQ(scalar("SELECT visible_after FROM _quorvel_tasks WHERE task_id = 't'"), "9999-12-31T23:59:59Z");
  clock_.advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_EQ(claim_id(*queue_), std::nullopt);
}

TEST_P(SqlTaskQueueTest, DuplicateIdIsRefusedByTheDatabase) {
  auto sink = common::log::CaptureSink::install();
  ASSERT_TRUE(run(queue_->submit(task("t1"))));
  ASSERT_EQ(claim_id(*queue_), "t1");
  // Resubmitting a running id never hands it to a second worker.
  auto again = run(queue_->submit(task("t1", 3)));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), std::string("queue backend error: ") +
                                           (pg() ? "constraint_violation" : "backend_error") +
                                           ": task queue submit failed: a task with this id already exists");
  EXPECT_EQ(entry("t1").status, TaskStatus::running("w1"));
  EXPECT_EQ(claim_id(*queue_), std::nullopt);
  const auto events = sink->find("task queue backend error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[0].value, "submit");
}

// ---------------------------------------------------------------------------
// Stored JSON

TEST_P(SqlTaskQueueTest, PayloadThatCannotReadBackIsRefused) {
  Value deep = ValueMap{};
  for (int i = 0; i < 200; ++i) deep = Value(Array{std::move(deep)});
  struct Case {
    std::string name;
    WorkflowTask task;
    std::string message_start;
  };
  std::vector<Case> cases;
  {
    WorkflowTask t = task("bad-utf8");
    t.inputs = ValueMap{{"s", std::string_view("\xff\xfe")}};
    cases.push_back({"invalid UTF-8 in inputs", t, "queue backend error: inputs of task bad-utf8 cannot be stored"});
  }
  {
    WorkflowTask t = task("deep");
    t.inputs = ValueMap{{"d", deep}};
    cases.push_back({"nesting past the reader's limit", t, "queue backend error: inputs of task deep cannot be stored"});
  }
  {
    WorkflowTask t = task("meta");
    t.metadata = {{"k", "\xc3"}};
    cases.push_back({"invalid UTF-8 in metadata", t, "queue backend error: metadata of task meta cannot be stored"});
  }
  {
    WorkflowTask t = task("needle");
    t.retry_policy = RetryPolicy{1, Backoff::fixed(RetryDuration::zero()), RetryFilter::on_substring("\x80")};
    cases.push_back({"invalid UTF-8 in the policy", t,
                     "queue backend error: retry_policy of task needle cannot be stored"});
  }
  for (const auto& c : cases) {
    auto r = run(queue_->submit(c.task));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), TaskQueueError::Kind::Backend) << c.name;
    EXPECT_EQ(r.error().to_string().rfind(c.message_start, 0), 0u) << c.name << ": " << r.error().to_string();
    EXPECT_FALSE(run(queue_->status(c.task.task_id)).value()) << c.name;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM _quorvel_tasks"), "0");
}

TEST_P(SqlTaskQueueTest, UndecodableClaimedTaskIsFailedNotLeftRunning) {
  struct Case {
    std::string column;
    std::string value;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"inputs", "not json", "queue backend error: corrupted task inputs JSON for task bad-inputs: "},
      {"metadata", "{\"k\":1}", "queue backend error: corrupted task metadata JSON for task bad-metadata: "},
      {"retry_policy_json", "{\"max_retries\":1}",
       "queue backend error: corrupted retry_policy JSON for task bad-retry_policy_json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string id = "bad-" + c.column;
    ASSERT_TRUE(run(queue_->submit(task(id))));
    exec("UPDATE _quorvel_tasks SET " + c.column + " = '" + c.value + "' WHERE task_id = '" + id + "'");
    ASSERT_TRUE(run(queue_->submit(task("good-" + c.column, 1))));

    auto claimed = run(queue_->claim("w1"));
    ASSERT_FALSE(claimed);
    const std::string message = claimed.error().to_string();
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;

    // status stays readable and shows why the task failed.
    TaskEntry e = entry(id);
    EXPECT_EQ(e.status, TaskStatus::failed(message.substr(std::string("queue backend error: ").size())));
    EXPECT_TRUE(e.finished_at);
    if (c.column == "inputs") {
      EXPECT_TRUE(e.task.inputs.empty());
    }
    EXPECT_FALSE(e.task.retry_policy);

    // Neither the next claim nor a reap brings it back.
    EXPECT_EQ(claim_id(*queue_), "good-" + c.column);
    clock_.advance(seconds(3600));
    EXPECT_EQ(run(queue_->reap_timed_out_tasks()).value(), 1u);  // only the good one, abandoned
    EXPECT_EQ(claim_id(*queue_), "good-" + c.column);
    EXPECT_EQ(claim_id(*queue_), std::nullopt);
    ASSERT_TRUE(run(queue_->complete("good-" + c.column, "r")));
  }
}

TEST_P(SqlTaskQueueTest, CorruptedPolicyMakesFailRefuseWithoutChange) {
  WorkflowTask t = task("t");
  t.retry_policy = fixed_retry(3, 0);
  ASSERT_TRUE(run(queue_->submit(t)));
  ASSERT_EQ(claim_id(*queue_), "t");
  exec("UPDATE _quorvel_tasks SET retry_policy_json = '[1]' WHERE task_id = 't'");
  auto f = run(queue_->fail("t", "boom"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string().rfind("queue backend error: corrupted retry_policy_json for task t: invalid length 1", 0),
            0u)
      << f.error().to_string();
  EXPECT_EQ(entry("t").status, TaskStatus::running("w1"));
  ASSERT_TRUE(run(queue_->complete("t", "r1")));

  // An empty policy text means no policy: the failure is final.
  ASSERT_TRUE(run(queue_->submit(task("u"))));
  exec("UPDATE _quorvel_tasks SET retry_policy_json = '' WHERE task_id = 'u'");
  ASSERT_EQ(claim_id(*queue_), "u");
  EXPECT_EQ(run(queue_->fail("u", "boom")).value(), std::nullopt);
}

// ---------------------------------------------------------------------------
// Pending limit

TEST_P(SqlTaskQueueTest, PendingLimitReadsTheCountAtMostOncePerSecond) {
  queue_->set_max_pending(2);
  ASSERT_TRUE(run(queue_->submit(task("a"))));
  ASSERT_TRUE(run(queue_->submit(task("b"))));
  // Within the second the cached count (0) still lets one through.
  ASSERT_TRUE(run(queue_->submit(task("c"))));
  clock_.advance(seconds(1));
  auto full = run(queue_->submit(task("d")));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "queue is full (capacity: 2)");
  EXPECT_FALSE(run(queue_->status("d")).value());

  ASSERT_EQ(claim_id(*queue_), "a");
  ASSERT_EQ(claim_id(*queue_), "b");
  EXPECT_FALSE(run(queue_->submit(task("d"))));  // still the cached 3
  clock_.advance(seconds(1));
  EXPECT_TRUE(run(queue_->submit(task("d"))));
}

// ---------------------------------------------------------------------------
// Worker registry and reapers

TEST_P(SqlTaskQueueTest, RegisterAndHeartbeat) {
  ASSERT_TRUE(run(queue_->heartbeat(3)));  // not registered: nothing to change, no error
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM _quorvel_workers"), "0");

  ASSERT_TRUE(run(queue_->register_worker()));
  EXPECT_EQ(scalar("SELECT status FROM _quorvel_workers WHERE worker_id = 'w1'"), "active");
  EXPECT_EQ(scalar("SELECT pid FROM _quorvel_workers WHERE worker_id = 'w1'"), std::to_string(getpid()));
  clock_.advance(seconds(7));
  ASSERT_TRUE(run(queue_->heartbeat(5)));
  EXPECT_EQ(scalar("SELECT last_heartbeat FROM _quorvel_workers WHERE worker_id = 'w1'"), "2026-01-31T08:05:16Z");
  EXPECT_EQ(scalar("SELECT task_count FROM _quorvel_workers WHERE worker_id = 'w1'"), "5");

  clock_.advance(seconds(1));
  ASSERT_TRUE(run(queue_->register_worker()));
  EXPECT_EQ(scalar("SELECT last_heartbeat FROM _quorvel_workers WHERE worker_id = 'w1'"), "2026-01-31T08:05:17Z");
  // PostgreSQL keeps the first start and the count; SQLite replaces the row.
  EXPECT_EQ(scalar("SELECT started_at FROM _quorvel_workers WHERE worker_id = 'w1'"),
            pg() ? "2026-01-31T08:05:09Z" : "2026-01-31T08:05:17Z");
  EXPECT_EQ(scalar("SELECT task_count FROM _quorvel_workers WHERE worker_id = 'w1'"), pg() ? "5" : "0");
}

TEST_P(SqlTaskQueueTest, ExtendVisibilityOfOwnRunningTaskOnly) {
  auto other = make_queue("w2");
  ASSERT_TRUE(run(queue_->submit(task("mine"))));
  ASSERT_TRUE(run(queue_->submit(task("theirs", 1))));
  ASSERT_EQ(claim_id(*queue_), "mine");
  ASSERT_EQ(claim_id(*other), "theirs");

  clock_.advance(seconds(10));
  // Counted from now, even though the old reservation ends later.
  ASSERT_TRUE(run(queue_->extend_visibility("mine", 600)));
  EXPECT_EQ(scalar("SELECT visibility_timeout FROM _quorvel_tasks WHERE task_id = 'mine'"), "2026-01-31T08:15:19Z");
  // Far past the last four-digit year: held at its last second.
  ASSERT_TRUE(run(queue_->extend_visibility("mine", std::numeric_limits<std::uint64_t>::max())));
  EXPECT_EQ(scalar("SELECT visibility_timeout FROM _quorvel_tasks WHERE task_id = 'mine'"), "9999-12-31T23:59:59Z");
  for (const char* id : {"theirs", "nope"}) {
    auto r = run(queue_->extend_visibility(id, 600));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().to_string(), std::string("task not found: ") + id);
  }
}

TEST_P(SqlTaskQueueTest, ReapTimedOutTasksReturnsExpiredReservationsOnly) {
  auto sink = common::log::CaptureSink::install();
  auto short_lease = make_queue("short", 10);
  auto long_lease = make_queue("long", 11);
  WorkflowTask a = task("a");
  a.retry_policy = fixed_retry(3, 0);
  ASSERT_TRUE(run(queue_->submit(a)));
  ASSERT_TRUE(run(queue_->submit(task("b", 1))));
  ASSERT_EQ(claim_id(*short_lease), "a");
  ASSERT_EQ(claim_id(*long_lease), "b");
  // a failed once before: its attempt must survive the reap.
  ASSERT_EQ(run(short_lease->fail("a", "x")).value(), std::optional<std::uint32_t>(2));
  ASSERT_EQ(claim_id(*short_lease), "a");

  clock_.advance(seconds(11));  // a ended a second ago, b ends in this second
  EXPECT_EQ(run(queue_->reap_timed_out_tasks()).value(), 1u);
  TaskEntry e = entry("a");
  EXPECT_EQ(e.status, TaskStatus::pending());
  EXPECT_EQ(e.task.attempt, 2u);
  EXPECT_FALSE(e.claimed_at);
  EXPECT_EQ(entry("b").status, TaskStatus::running("long"));
  // The first holder lost it.
  EXPECT_FALSE(run(short_lease->complete("a", "r")));
  EXPECT_EQ(run(queue_->reap_timed_out_tasks()).value(), 0u);
  EXPECT_EQ(sink->find("reclaimed timed-out tasks").size(), 1u);
}

TEST_P(SqlTaskQueueTest, ReapDeadWorkersRequeuesTheirTasks) {
  auto sink = common::log::CaptureSink::install();
  auto silent = make_queue("silent");
  ASSERT_TRUE(run(silent->register_worker()));
  for (const char* id : {"t1", "t2", "t3"}) {
    WorkflowTask t = task(id);
    t.attempt = 3;
    ASSERT_TRUE(run(queue_->submit(t)));
  }
  ASSERT_EQ(claim_id(*silent), "t1");
  ASSERT_EQ(claim_id(*silent), "t2");

  clock_.advance(seconds(61));
  ASSERT_TRUE(run(queue_->register_worker()));  // alive: just registered
  ASSERT_EQ(claim_id(*queue_), "t3");
  EXPECT_EQ(run(queue_->reap_dead_workers(60)).value(), 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM _quorvel_workers WHERE worker_id = 'silent'"), "0");
  EXPECT_EQ(scalar("SELECT status FROM _quorvel_workers WHERE worker_id = 'w1'"), "active");
  for (const char* id : {"t1", "t2"}) {
    TaskEntry e = entry(id);
    EXPECT_EQ(e.status, TaskStatus::pending()) << id;
    EXPECT_EQ(e.task.attempt, 3u) << id;
  }
  EXPECT_EQ(entry("t3").status, TaskStatus::running("w1"));
  EXPECT_EQ(run(queue_->reap_dead_workers(60)).value(), 0u);
  const auto events = sink->find("reclaimed tasks from dead workers");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[0].key, "reclaimed");
  EXPECT_EQ(events[0].fields[0].value, "2");

  // Silent for exactly the timeout is not yet dead.
  clock_.advance(seconds(60));
  EXPECT_EQ(run(queue_->reap_dead_workers(60)).value(), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM _quorvel_workers"), "1");
}

// ---------------------------------------------------------------------------
// Driver failures

class SqlTaskQueuePoolTimeoutTest : public SqlTaskQueueTest {
 protected:
  sql::PoolOptions pool_options() const override {
    sql::PoolOptions o;
    o.max_connections = 1;
    o.acquire_timeout = milliseconds(50);
    return o;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, SqlTaskQueuePoolTimeoutTest, ::testing::Values(Db::Postgres, Db::SqliteFile),
                         db_name);

TEST_P(SqlTaskQueuePoolTimeoutTest, BusyPoolIsAPoolTimeout) {
  auto held = pool_->acquire();
  ASSERT_TRUE(held);
  auto r = run(queue_->submit(task("t")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "queue backend error: pool_timeout: task queue submit failed");
  auto c = run(queue_->claim("w1"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), pg() ? "queue backend error: pool_timeout: task queue claim_query failed"
                                        : "queue backend error: pool_timeout: task queue claim_select failed");
}

// A pool of one connection that counts its acquires: each is one hold.
class SqlTaskQueueHoldTest : public SqlTaskQueueTest {
 protected:
  sql::PoolOptions pool_options() const override {
    sql::PoolOptions o;
    o.max_connections = 1;
    o.on_acquire = [counter = acquires_](std::chrono::nanoseconds, bool acquired) {
      if (acquired) ++*counter;
    };
    return o;
  }
  std::shared_ptr<std::atomic<int>> acquires_ = std::make_shared<std::atomic<int>>(0);
};

INSTANTIATE_TEST_SUITE_P(Backends, SqlTaskQueueHoldTest, ::testing::Values(Db::Postgres, Db::SqliteFile), db_name);

// Claim and complete hold a connection for one statement each, and on
// PostgreSQL run as statements the server prepared once.
TEST_P(SqlTaskQueueHoldTest, ClaimAndCompleteHoldAConnectionPerStatement) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(run(queue_->submit(task(id))));
  *acquires_ = 0;
  for (const char* id : {"a", "b"}) {
    ASSERT_EQ(claim_id(*queue_), id);
    ASSERT_TRUE(run(queue_->complete(id, "run")));
  }
  EXPECT_EQ(acquires_->load(), 4);
  // A refused complete reads the status with a second, separate hold.
  *acquires_ = 0;
  auto refused = run(queue_->complete("c", "run"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid state transition for task c: expected Running, got pending");
  EXPECT_EQ(acquires_->load(), 2);
  if (pg()) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE "
                     "'UPDATE _quorvel_tasks SET status = ''running''%'"),
              "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE "
                     "'UPDATE _quorvel_tasks SET status = ''completed''%'"),
              "1");
  }
}

// ---------------------------------------------------------------------------
// SQLite only

// A claim whose compare-and-set loses must move on to the next task rather
// than report an empty queue. A trigger plays the other claimer: the first
// time the queue tries to take "a", it hands "a" to "thief" and drops the
// queue's update, exactly as a concurrent claim between select and update.
TEST(SqliteTaskQueue, LostCompareAndSetTriesTheNextTask) {
  boost::asio::io_context io;
  common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(1769846709))};
  auto pool = sql::Pool::open(temp_sqlite_url("cas")).value();
  auto queue = std::make_shared<SqlxTaskQueue>(pool, "w1", 1800, clock);
  ASSERT_TRUE(run_blocking(io, queue->initialize()));
  ASSERT_TRUE(run_blocking(io, queue->submit(task("a", 1))));
  ASSERT_TRUE(run_blocking(io, queue->submit(task("b", 2))));
  {
    auto c = pool->acquire().value();
    ASSERT_TRUE(c->exec("CREATE TABLE race (fired INTEGER NOT NULL)"));
    ASSERT_TRUE(c->exec("INSERT INTO race VALUES (0)"));
    ASSERT_TRUE(c->exec(
        "CREATE TRIGGER steal BEFORE UPDATE OF status ON _quorvel_tasks "
        "WHEN OLD.task_id = 'a' AND NEW.worker_id = 'w1' AND (SELECT fired FROM race) = 0 BEGIN "
        "UPDATE race SET fired = 1; "
        "UPDATE _quorvel_tasks SET status = 'running', worker_id = 'thief' WHERE task_id = 'a'; "
        "SELECT RAISE(IGNORE); END"));
  }
  auto got = run_blocking(io, queue->claim("w1"));
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(*got) << "a lost compare-and-set reported an empty queue";
  EXPECT_EQ((*got)->task_id, "b");
  EXPECT_EQ(run_blocking(io, queue->status("a")).value()->status, TaskStatus::running("thief"));
}

// Claimers racing on one SQLite file: each task goes to exactly one of them,
// and no claimer is told "none" while tasks are still pending.
TEST(SqliteTaskQueue, RacingClaimersTakeEveryTaskOnce) {
  common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(1769846709))};
  sql::PoolOptions options;
  options.max_connections = 8;
  auto pool = sql::Pool::open(temp_sqlite_url("race"), options).value();
  {
    boost::asio::io_context io;
    auto setup = std::make_shared<SqlxTaskQueue>(pool, "setup", 1800, clock);
    ASSERT_TRUE(run_blocking(io, setup->initialize()));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(run_blocking(io, setup->submit(task("t" + std::to_string(i)))));
  }
  std::mutex mu;
  std::map<std::string, int> claims;
  std::atomic<int> early_none{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&, w] {
      boost::asio::io_context io;
      auto q = std::make_shared<SqlxTaskQueue>(pool, "w" + std::to_string(w), 1800, clock);
      ASSERT_TRUE(run_blocking(io, q->initialize()));
      for (;;) {
        auto got = run_blocking(io, q->claim(q->worker_id()));
        ASSERT_TRUE(got) << got.error().to_string();
        if (!*got) {
          // Nothing is ever put back here, so a pending task seen now was
          // pending when the claim came back empty.
          if (run_blocking(io, q->pending_count()).value() > 0) ++early_none;
          return;
        }
        std::lock_guard lock(mu);
        ++claims[(*got)->task_id];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(early_none.load(), 0);
  EXPECT_EQ(claims.size(), 200u);
  for (const auto& [id, n] : claims) EXPECT_EQ(n, 1) << id;
}

// Another process or connection holding the database's lock for a moment
// makes a claim wait for it, whatever kind of lock it holds.
TEST(SqliteTaskQueue, ClaimWaitsOutALockHeldBriefly) {
  for (const char* begin : {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"}) {
    SCOPED_TRACE(begin);
    boost::asio::io_context io;
    common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(1769846709))};
    const std::string url = temp_sqlite_url("held");
    auto pool = sql::Pool::open(url).value();
    auto queue = std::make_shared<SqlxTaskQueue>(pool, "w1", 1800, clock);
    ASSERT_TRUE(run_blocking(io, queue->initialize()));
    ASSERT_TRUE(run_blocking(io, queue->submit(task("a"))));

    auto other = sql::Connection::open(url).value();
    ASSERT_TRUE(other.exec(begin));
    ASSERT_TRUE(other.exec("UPDATE _quorvel_tasks SET priority = 0"));
    std::thread holder([&] {
      std::this_thread::sleep_for(milliseconds(300));
      ASSERT_TRUE(other.exec("COMMIT"));
    });
    auto got = run_blocking(io, queue->claim("w1"));
    holder.join();
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->task_id, "a");
  }
}

// A lock kept past the busy timeout ends the claim with an error that says
// so, and the task stays pending for a later claim.
TEST(SqliteTaskQueue, LockHeldPastTheBusyTimeoutIsReportedAsSuch) {
  boost::asio::io_context io;
  common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(1769846709))};
  const std::string url = temp_sqlite_url("locked");
  sql::PoolOptions options;
  options.sqlite_busy_timeout = milliseconds(100);
  auto pool = sql::Pool::open(url, options).value();
  auto queue = std::make_shared<SqlxTaskQueue>(pool, "w1", 1800, clock);
  ASSERT_TRUE(run_blocking(io, queue->initialize()));
  ASSERT_TRUE(run_blocking(io, queue->submit(task("a"))));

  // The queue keeps its file in write-ahead logging, so the claim's read
  // passes the other writer and only its compare-and-set has to wait.
  auto other = sql::Connection::open(url).value();
  ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
  auto got = run_blocking(io, queue->claim("w1"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "queue backend error: backend_error: task queue claim_cas_update failed: the database stayed locked by "
            "another connection past the busy timeout");
  ASSERT_TRUE(other.exec("ROLLBACK"));
  EXPECT_EQ(run_blocking(io, queue->status("a")).value()->status, TaskStatus::pending());
}

// "sqlite::memory:" behind a pool is one database for the pool's life: a
// connection that would otherwise be retired at once loses nothing.
TEST(SqliteTaskQueue, SharedMemoryDatabaseKeepsTasksAcrossConnectionTurnover) {
  boost::asio::io_context io;
  common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(1769846709))};
  sql::PoolOptions options;
  options.max_connections = 4;
  options.idle_timeout = milliseconds(0);
  options.max_lifetime = milliseconds(0);
  auto pool = sql::Pool::open("sqlite::memory:", options).value();
  auto producer = std::make_shared<SqlxTaskQueue>(pool, "producer", 1800, clock);
  auto consumer = std::make_shared<SqlxTaskQueue>(pool, "consumer", 1800, clock);
  ASSERT_TRUE(run_blocking(io, producer->initialize()));
  ASSERT_TRUE(run_blocking(io, consumer->initialize()));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run_blocking(io, producer->submit(task("t" + std::to_string(i)))));
  std::this_thread::sleep_for(milliseconds(5));  // past every idle and lifetime limit
  int claimed = 0;
  while (auto got = run_blocking(io, consumer->claim("consumer")).value()) {
    ASSERT_TRUE(run_blocking(io, consumer->complete(got->task_id, "r")));
    ++claimed;
  }
  EXPECT_EQ(claimed, 20);
  EXPECT_EQ(run_blocking(io, producer->status("t19")).value()->status, TaskStatus::completed("r"));
}

}  // namespace
}  // namespace quorvel::stores
