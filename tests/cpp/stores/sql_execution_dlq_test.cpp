// The SQL execution store and dead-letter queue on a real PostgreSQL (a
// fresh schema per test) and on SQLite: one statement text serves both.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../common/postgres_env.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"
#include "stores/dead_letter/dead_letter_queue_sql.hpp"
#include "stores/execution/execution_store_sql.hpp"
#include "stores/sql_support/infra_schema.hpp"

namespace quorvel::stores {
namespace {

namespace sql = common::sql;
using common::async::run_blocking;
using core::DeadLetterEntry;
using core::DlqError;
using core::ExecutionQuery;
using core::ExecutionRecord;
using core::ExecutionStatus;
using core::StoreError;

// SetUp treats a value other than Postgres as SQLite, so a third backend needs its own branch
// there and its own name in the suite instantiation.
enum class Db { Postgres, Sqlite };

// The process id keeps parallel test runs apart and the counter keeps calls within one process
// apart: the first call with tag "lock" in process 812 ends in qv_lock_812_1.db.
std::string temp_sqlite_url(const char* tag) {
  static int n = 0;
  const std::string path = ::testing::TempDir() + "qv_" + tag + "_" + std::to_string(getpid()) + "_" +
                           std::to_string(++n) + ".db";
  // Process ids are reused, so an earlier run may have left files under this name. SQLite could
  // replay a stale journal or WAL into the new database, hence the companion files go too. A
  // missing file just makes remove return an error, which is ignored.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
  return "sqlite://" + path;
}

// Completion time, duration and error keep their defaults. The node count of 3 is the value that
// the upsert test expects to survive a second write.
ExecutionRecord exec_record(std::string run_id, ExecutionStatus status, std::string started_at,
                            core::StringMap metadata = {}) {
  ExecutionRecord r;
  r.run_id = std::move(run_id);
  r.workflow_hash = "hash-a";
  r.status = status;
  r.started_at = std::move(started_at);
  r.node_count = 3;
  r.metadata = std::move(metadata);
  return r;
}

// The contents are fixed, so two calls with the same id and run id compare equal; the round-trip
// test relies on that. The nested map in partial_results makes the stored form carry structure,
// not just flat values.
DeadLetterEntry dlq_entry(std::string id, std::string run_id = "run") {
  DeadLetterEntry e;
  e.id = std::move(id);
  e.run_id = std::move(run_id);
  e.workflow_hash = "0123456789abcdef";
  e.error = "boom";
  e.inputs.insert("x", core::Value(std::int64_t{1}));
  e.partial_results.insert("node_a", core::Value(core::ValueMap{{"out", core::Value(std::string("y"))}}));
  e.retry_count = 2;
  e.failed_at = "2024-01-02T03:04:05Z";
  return e;
}

// Order and duplicates are kept, so comparing the result checks the sorting as well as the
// filtering.
std::vector<std::string> run_ids(const std::vector<ExecutionRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.run_id);
  return out;
}

// Both stores work on one pool over a database that starts empty for each test. The stores are
// declared after the clock and the pool, so they are destroyed before them.
class SqlStores : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    if (GetParam() == Db::Postgres) {
      // The macro introduces the name base, which the next line turns into the URL of a schema
      // used by this test alone.
      QV_REQUIRE_POSTGRES(base);
      url_ = testing::fresh_schema_url(base);
    } else {
      // An in-memory SQLite database disappears with its connection, so there is no file to delete
      // afterwards.
      url_ = "sqlite::memory:";
    }
    auto pool = sql::Pool::open(url_);
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(pool).value();
    // The tables have to exist before a store is used, and also before a test plants raw rows with
    // exec.
    auto made = run(ensure_schema(pool_));
    ASSERT_TRUE(made) << made.error();
    executions_ = std::make_unique<PostgresExecutionStore>(pool_);
    // The capacity test fills exactly these 3 places. The manual clock lets a test decide how far
    // apart two pushes are.
    dlq_ = std::make_unique<PostgresDlq>(pool_, 3, clock_);
  }

  // Blocks the test thread until the awaitable finishes, so consecutive store calls in a test run
  // strictly one after another.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }

  // Runs raw SQL past the stores, to plant rows they would not write or to break the schema. An
  // ASSERT here returns from this helper alone; the calling test carries on.
  void exec(const std::string& text) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease);
    auto done = (*lease)->exec(text);
    ASSERT_TRUE(done) << done.error().message;
  }

  boost::asio::io_context io_;
  // This is 2023-11-14T22:13:20Z, later than the 2000-01-01 creation time of the planted rows,
  // which therefore sort ahead of pushed ones.
  common::async::ManualClock clock_{common::async::SystemTime(std::chrono::seconds(1'700'000'000))};
  std::string url_;
  std::shared_ptr<sql::Pool> pool_;
  std::unique_ptr<PostgresExecutionStore> executions_;
  std::unique_ptr<PostgresDlq> dlq_;
};

// ---------------------------------------------------------------------------
// Executions

TEST_P(SqlStores, SecondRecordKeepsFirstStartAndHoldsLongRuns) {
  ASSERT_TRUE(run(executions_->record(exec_record("r", ExecutionStatus::Running, "2024-01-01T00:00:00Z",
                                                  {{"a", "1"}, {"b", "2"}}))));
  // The second write differs in nearly everything, and the expected record below shows which side
  // wins: start and node count stay from the first write, the rest comes from the second. Metadata
  // is replaced, not merged, so {a, b} followed by {c} leaves just {c}.
  auto done = exec_record("r", ExecutionStatus::Completed, "2024-01-01T09:00:00Z", {{"c", "3"}});
  done.completed_at = "2024-01-01T03:00:00Z";
  done.duration_us = std::int64_t{3} * 3600 * 1'000'000;  // three hours: past 32 bits
  done.node_count = 5'000'000'000;                        // ignored: the first write's count stays
  done.error = "late";
  ASSERT_TRUE(run(executions_->record(done)));

  auto got = run(executions_->get("r"));
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(*got);
  ExecutionRecord expected = done;
  expected.started_at = "2024-01-01T00:00:00Z";
  expected.node_count = 3;
  EXPECT_EQ(**got, expected);

  // The update above discards its node count, so a large count has to be tested on a first write.
  auto big = exec_record("big", ExecutionStatus::Completed, "2024-01-01T00:00:00Z");
  big.node_count = 5'000'000'000;
  // 40 minutes is 2,400,000,000 microseconds: it would fit an unsigned 32-bit column but not a
  // signed one, whose maximum is 2,147,483,647.
  big.duration_us = std::int64_t{40} * 60 * 1'000'000;
  ASSERT_TRUE(run(executions_->record(big))) << "64-bit columns";
  EXPECT_EQ(**run(executions_->get("big")), big);
}

TEST_P(SqlStores, SearchFiltersAndOrders) {
  // The starts lie one second before midnight, at midnight and one second after, so a bound equal
  // to r2's start tells inclusive from exclusive.
  for (const auto& r : {
           exec_record("r1", ExecutionStatus::Completed, "2024-01-01T23:59:59Z"),
           exec_record("r2", ExecutionStatus::Failed, "2024-01-02T00:00:00Z"),
           exec_record("r3", ExecutionStatus::Completed, "2024-01-02T00:00:01Z", {{"team", "blue"}}),
       }) {
    ASSERT_TRUE(run(executions_->record(r)));
  }
  // Changes a default query in place, so a case states just the filter it exercises.
  auto q = [](auto fill) {
    ExecutionQuery query;
    fill(query);
    return query;
  };
  struct Case {
    std::string name;
    ExecutionQuery query;
    std::vector<std::string> expected;
  };
  // With the bound at r2's start, since keeps r2 and r3 while until keeps r1. Setting both to that
  // instant gives an empty half-open range, not r2. A limit of 0 means no rows, not an unlimited
  // search.
  const std::vector<Case> cases = {
      {"empty", {}, {"r3", "r2", "r1"}},
      {"since inclusive", q([](auto& x) { x.since = "2024-01-02T00:00:00Z"; }), {"r3", "r2"}},
      {"until exclusive", q([](auto& x) { x.until = "2024-01-02T00:00:00Z"; }), {"r1"}},
      {"since equals until", q([](auto& x) { x.since = x.until = "2024-01-02T00:00:00Z"; }), {}},
      {"status", q([](auto& x) { x.status = ExecutionStatus::Completed; }), {"r3", "r1"}},
      {"hash", q([](auto& x) { x.workflow_hash = "other"; }), {}},
      {"metadata", q([](auto& x) { x.metadata = {{"team", "blue"}}; }), {"r3"}},
      {"limit", q([](auto& x) { x.limit = 1; }), {"r3"}},
      {"limit zero", q([](auto& x) { x.limit = 0; }), {}},
  };
  for (const auto& c : cases) {
    auto found = run(executions_->search(c.query));
    ASSERT_TRUE(found) << c.name << ": " << found.error().to_string();
    EXPECT_EQ(run_ids(*found), c.expected) << c.name;
  }
  EXPECT_EQ(run_ids(*run(executions_->list_recent(2))), (std::vector<std::string>{"r3", "r2"}));
  EXPECT_TRUE(run(executions_->list_recent(0))->empty());
}

TEST_P(SqlStores, MetadataFilterAppliesBeforeTheLimit) {
  // Twelve runs; only the two oldest match, so a LIMIT before the filter
  // would see none of them.
  for (int i = 0; i < 12; ++i) {
    char started[32];
    // The two-digit padding makes text order agree with time order: without it second 9 would sort
    // after second 10.
    std::snprintf(started, sizeof started, "2024-01-01T00:00:%02dZ", i);
    core::StringMap metadata;
    if (i < 2) metadata = {{"keep", "yes"}};
    ASSERT_TRUE(run(executions_->record(exec_record("r" + std::to_string(i), ExecutionStatus::Completed, started,
                                                    metadata))));
  }
  ExecutionQuery query;
  query.metadata = {{"keep", "yes"}};
  // Newest first, the ten runs r11 to r2 come before the matches r1 and r0, so cutting to ten rows
  // first would return nothing.
  query.limit = 10;
  auto found = run(executions_->search(query));
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(run_ids(*found), (std::vector<std::string>{"r1", "r0"}));
  query.limit = 1;
  EXPECT_EQ(run_ids(*run(executions_->search(query))), (std::vector<std::string>{"r1"}));
}

TEST_P(SqlStores, BadStatusAndMissingRows) {
  // The store does not accept the lower-case status text, so this row exists but cannot be
  // decoded.
  exec("INSERT INTO _quorvel_executions (run_id, workflow_hash, status, started_at, node_count, metadata, "
       "created_at) VALUES ('low', 'h', 'running', '2024-01-01T00:00:00Z', 1, '{}', 'x')");
  auto got = run(executions_->get("low"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "storage error: unknown execution status: running");
  // One undecodable row fails the whole listing; it is not silently left out.
  EXPECT_FALSE(run(executions_->list_recent(10)));
  // The outer dereference unwraps a successful result and the check then sees the empty value
  // inside: a missing id is an answer, not an error.
  EXPECT_FALSE(*run(executions_->get("nobody")));
  EXPECT_FALSE(*run(executions_->remove("nobody")));
  // Removal works although get could not decode the row, so a bad record can still be cleared by
  // id.
  EXPECT_TRUE(*run(executions_->remove("low")));
  EXPECT_FALSE(*run(executions_->get("low")));

  // Without the table the statement itself fails. The rest of the message comes from the database
  // and differs between backends, so just the prefix is compared.
  exec("DROP TABLE _quorvel_executions");
  auto broken = run(executions_->search({}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("search failed: ", 0), 0u) << broken.error().message();
}

// ---------------------------------------------------------------------------
// Dead-letter queue

TEST_P(SqlStores, DlqIsFifoAndRoundTripsEntries) {
  EXPECT_TRUE(*run(dlq_->is_empty()));
  EXPECT_FALSE(*run(dlq_->pop()));
  for (std::string id : {"a", "", "c"}) {
    ASSERT_TRUE(run(dlq_->push(dlq_entry(id, "run-" + id))));
    // The manual clock does not move by itself; without this step the pushes would share one
    // timestamp and their order would not be defined by time.
    clock_.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(*run(dlq_->len()), 3u);
  const auto peeked = *run(dlq_->peek(10));
  ASSERT_EQ(peeked.size(), 3u);
  EXPECT_EQ(peeked[0], dlq_entry("a", "run-a"));
  // The second entry comes back under an id of 36 characters with a 4 at index 14, the layout of a
  // version 4 UUID. Its value is random, so the test checks the shape and uses the peeked id from
  // here on.
  EXPECT_EQ(peeked[1].id.size(), 36u);
  EXPECT_EQ(peeked[1].id[14], '4');
  EXPECT_EQ(*run(dlq_->list(2)), std::vector<DeadLetterEntry>(peeked.begin(), peeked.begin() + 2));
  EXPECT_TRUE(run(dlq_->peek(0))->empty());
  // Peek and list have read entries by now, and the length shows that neither consumed one.
  EXPECT_EQ(*run(dlq_->len()), 3u);

  EXPECT_FALSE(*run(dlq_->remove("unknown")));
  // Removing from the middle returns the full entry, and the pops that follow show that its
  // neighbours kept their order.
  auto removed = *run(dlq_->remove(peeked[1].id));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, peeked[1]);
  EXPECT_EQ(**run(dlq_->pop()), peeked[0]);
  EXPECT_EQ(**run(dlq_->pop()), peeked[2]);
  EXPECT_FALSE(*run(dlq_->pop()));
  EXPECT_TRUE(*run(dlq_->is_empty()));
}

// The limit is checked against the rows in the table, not a counter in the queue object. Rows a, b
// and other fill the 3 places, so d is refused until a pop frees one.
TEST_P(SqlStores, DlqRefusesPushAtCapacityWhoeverAddedTheRows) {
  ASSERT_TRUE(run(dlq_->push(dlq_entry("a"))));
  ASSERT_TRUE(run(dlq_->push(dlq_entry("b"))));
  // A row another process wrote counts too.
  exec("INSERT INTO _quorvel_dlq (id, run_id, workflow_hash, error, failed_at, created_at) VALUES "
       "('other', 'r', 'h', 'e', 't', '2000-01-01T00:00:00Z')");
  auto full = run(dlq_->push(dlq_entry("d")));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "dead letter queue is full (capacity: 3)");
  EXPECT_EQ(*run(dlq_->len()), 3u);
  // Inserted last but popped first, because order follows created_at and this row is dated 2000.
  EXPECT_EQ((*run(dlq_->pop()))->id, "other");
  ASSERT_TRUE(run(dlq_->push(dlq_entry("d"))));

  // The table holds a, b and d again, so one pop made room for exactly one push.
  auto twice = run(dlq_->push(dlq_entry("e")));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), DlqError::Kind::Full);
  // Popping a leaves b and d. With a free place, the push of a second b gets past the capacity
  // check and fails on the insert, which is a different error from a full queue.
  ASSERT_TRUE(run(dlq_->pop()));
  auto duplicate = run(dlq_->push(dlq_entry("b")));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().to_string().rfind("DLQ error: insert failed: ", 0), 0u) << duplicate.error().to_string();
}

TEST_P(SqlStores, BadRowFailsPopAndStaysQueued) {
  exec("INSERT INTO _quorvel_dlq (id, run_id, workflow_hash, error, inputs, failed_at, created_at) VALUES "
       "('bad', 'r', 'h', 'e', 'not json', 't', '2000-01-01T00:00:00Z')");
  auto peeked = run(dlq_->peek(10));
  ASSERT_FALSE(peeked);
  EXPECT_EQ(peeked.error().to_string().rfind("DLQ error: deserialize inputs: ", 0), 0u) << peeked.error().to_string();
  // The second round proves that the first failed pop left the row in place. Remove also hands
  // back the entry, so it fails on the same undecodable row and keeps it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto popped = run(dlq_->pop());
    ASSERT_FALSE(popped);
    EXPECT_EQ(popped.error().to_string().rfind("DLQ error: deserialize inputs: ", 0), 0u);
    auto removed = run(dlq_->remove("bad"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(*run(dlq_->len()), 1u) << "a row that does not decode is never lost";
  }
}

// Runs each SqlStores test once per backend, with the backend as the last part of the test name.
INSTANTIATE_TEST_SUITE_P(Backends, SqlStores, ::testing::Values(Db::Postgres, Db::Sqlite),
                         [](const auto& info) { return info.param == Db::Postgres ? "Postgres" : "Sqlite"; });

// ---------------------------------------------------------------------------
// Two processes, eight pop callers each, drain one queue: every entry is
// delivered exactly once.

constexpr int kEntries = 500;
// Also the connection limit of each child's pool, so all callers can hold a connection at the same
// moment and really compete.
constexpr int kCallersPerProcess = 8;

// The reference parameters must outlive the coroutine; the child keeps their targets alive until
// its io_context has run dry. The error list is shared by eight callers without a lock, because
// one thread runs them all.
boost::asio::awaitable<void> pop_until_drained(PostgresDlq& dlq, std::vector<std::string>& got,
                                               std::vector<std::string>& errors) {
  for (;;) {
    auto popped = co_await dlq.pop();
    if (!popped) {
      // A failed pop leaves its row queued; try again.
      errors.push_back(popped.error().to_string());
      // Ends the retries when failures persist, since the loop would otherwise spin for good. The
      // list is shared, so the bound covers the callers of one process together.
      if (errors.size() > 1000) co_return;
      continue;
    }
    if (*popped) {
      got.push_back((*popped)->id);
      continue;
    }
    // None: rows may still be held by other callers; stop once none is left.
    auto n = co_await dlq.len();
    // A failed count is not taken for an empty queue: the loop simply pops again.
    if (n && *n == 0) co_return;
  }
}

// Every entry is taken exactly once and no pop fails.
void drain_from_two_processes(const std::string& url) {
  {
    // The enclosing block closes this pool before the fork. A database connection must not be
    // carried into a child process, where both sides would use the same socket or file handles.
    boost::asio::io_context io;
    auto pool = sql::Pool::open(url);
    ASSERT_TRUE(pool) << pool.error().message;
    ASSERT_TRUE(run_blocking(io, ensure_schema(*pool)));
    PostgresDlq dlq(*pool, kEntries);
    for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(run_blocking(io, dlq.push(dlq_entry("e" + std::to_string(i)))));
  }
  int fds[2][2];
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(pipe(fds[p]), 0);
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      close(fds[p][0]);
      boost::asio::io_context io;
      // Opened after the fork, so this child has connections of its own.
      auto pool = sql::Pool::open(url, sql::PoolOptions{.max_connections = kCallersPerProcess});
      // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
      // otherwise run or print twice. The parent reports any code but 0 as a failure.
      if (!pool) _exit(2);
      PostgresDlq dlq(*pool, kEntries);
      std::vector<std::string> got[kCallersPerProcess];
      std::vector<std::string> errors;
      // ids is a reference to an array element, so it stays valid for the coroutine after the loop
      // has moved on.
      for (auto& ids : got) boost::asio::co_spawn(io, pop_until_drained(dlq, ids, errors), boost::asio::detached);
      io.run();
      std::string out;
      for (const auto& ids : got) {
        for (const auto& id : ids) out += id + "\n";
      }
      for (const auto& e : errors) out += "error " + e + "\n";
      // A pipe may accept fewer bytes than offered, so writing resumes at the first unsent one.
      for (std::size_t at = 0; at < out.size();) {
        const ssize_t n = write(fds[p][1], out.data() + at, out.size() - at);
        if (n <= 0) _exit(3);
        at += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    // The parent must drop its write end, or its read would never see end of file. Doing so before
    // the next fork also keeps the second child from inheriting it.
    close(fds[p][1]);
  }
  std::map<std::string, int> seen;
  std::vector<std::string> errors;
  for (int p = 0; p < 2; ++p) {
    std::string text;
    char buf[4096];
    // Reading to the end comes before waitpid: a child blocked on a full pipe would not exit, and
    // both sides would wait forever.
    for (ssize_t n; (n = read(fds[p][0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[p][0]);
    int status = 0;
    ASSERT_EQ(waitpid(children[p], &status, 0), children[p]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = text.substr(at, nl - at);
      if (line.rfind("error ", 0) == 0) {
        errors.push_back(line.substr(6));
      } else {
        ++seen[line];
      }
    }
  }
  EXPECT_EQ(errors, std::vector<std::string>{});
  // The 500 distinct ids show that nothing was lost; the counts below show that nothing came
  // twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kEntries));
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id << " was delivered " << count << " times";
}

TEST(SqlDlqSqliteLock, PopThatCannotWriteTakesNothing) {
  const std::string url = temp_sqlite_url("lock");
  boost::asio::io_context io;
  // With no busy timeout, SQLite reports a held lock at once, so the pop fails without waiting.
  auto pool = sql::Pool::open(url, sql::PoolOptions{.sqlite_busy_timeout = std::chrono::milliseconds(0)});
  ASSERT_TRUE(pool) << pool.error().message;
  ASSERT_TRUE(run_blocking(io, ensure_schema(*pool)));
  PostgresDlq dlq(*pool, 10);
  ASSERT_TRUE(run_blocking(io, dlq.push(dlq_entry("a"))));
  {
    auto writer = sql::Connection::open(url);
    ASSERT_TRUE(writer);
    // Takes the write lock immediately on a second connection, without changing any data.
    ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
    auto popped = run_blocking(io, dlq.pop());
    ASSERT_FALSE(popped);
    EXPECT_EQ(popped.error().to_string(), "DLQ error: atomic pop failed: database is locked");
    ASSERT_TRUE(writer->exec("ROLLBACK"));
  }
  auto popped = run_blocking(io, dlq.pop());
  ASSERT_TRUE(popped && *popped);
  EXPECT_EQ((*popped)->id, "a");
  const std::string path = url.substr(9);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

TEST(SqlDlqExactlyOnce, TwoProcessesSixteenCallersOnPostgres) {
  QV_REQUIRE_POSTGRES(base);
  drain_from_two_processes(testing::fresh_schema_url(base));
}

// The queue needs a real file, because two processes cannot share an in-memory database. A failed
// ASSERT in the helper returns just from the helper, so the clean-up below still runs.
TEST(SqlDlqExactlyOnce, TwoProcessesSixteenCallersOnSqliteFile) {
  const std::string url = temp_sqlite_url("dlq");
  drain_from_two_processes(url);
  const std::string path = url.substr(9);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

}  // namespace
}  // namespace quorvel::stores
