/*
 * Runs the connection pool against SQLite and PostgreSQL, then single PostgreSQL connections for
 * types, errors, transactions and a refused login. The concurrent tests share one path: a lease
 * creates table t and is given back, insert_concurrently sends many inserts through run(), and
 * count_rows reads the total on a leased connection. Objects the pool depends on, the io_context
 * and the temporary directory, are declared before it so that they are destroyed after it. Tests
 * that create PostgreSQL tables do so in a fresh schema, which lets them reuse short table names.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/sql/pool.hpp"
#include "postgres_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::common::sql {
namespace {

namespace asio = boost::asio;
using IntResult = Result<std::int64_t, SqlError>;

// Needs a table named t. A missing one comes back as the database's own error, which the in-memory
// test uses to tell two databases apart.
IntResult count_rows(Connection& c) {
  QV_TRY_ASSIGN(auto stmt, c.prepare("SELECT COUNT(*) FROM t"));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return Err(SqlError(0, "no row"));
  return stmt.row().int64(0);
}

// Starts `tasks` coroutines that each insert one row through the pool, and
// checks every one completed on the io_context's own thread. `io` must
// outlive the pool: a pool thread may still be inside post() to it when
// run() returns, so the caller declares it first and the pool's destructor
// joins those threads before `io` goes.
void insert_concurrently(asio::io_context& io, const std::shared_ptr<Pool>& pool, int tasks, const char* insert_sql) {
  // The counters are atomic so that they stay correct even if a completion arrives on another
  // thread, the very thing being checked. The coroutines hold them by reference, which is sound
  // because run() returns only after the coroutines have ended.
  std::atomic<int> done{0};
  std::atomic<int> failures{0};
  std::atomic<int> foreign_thread{0};
  std::thread::id io_thread;
  for (int i = 0; i < tasks; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          // The callback borrows i and insert_sql from the suspended coroutine, which stays alive
          // until run() completes. The statement is local to the callback, so it is gone before
          // the connection is given back.
          auto r = co_await pool->run([&](Connection& c) -> Result<std::uint64_t, SqlError> {
            QV_TRY_ASSIGN(auto stmt, c.prepare(insert_sql));
            QV_TRY(stmt.bind_int64(1, i));
            return stmt.run();
          });
          if (!r) ++failures;
          if (std::this_thread::get_id() != io_thread) ++foreign_thread;
          ++done;
        },
        asio::detached);
  }
  // Must be set before run(), since the queued coroutines start there and compare against it.
  io_thread = std::this_thread::get_id();
  // There is no restart() here, so io must not have been run to its end before: each test passes a
  // new one.
  io.run();
  // An exception would be swallowed by detached and skip the increment, so it shows up here as a
  // count below tasks.
  EXPECT_EQ(done.load(), tasks);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(foreign_thread.load(), 0) << "completions must come back on the caller's executor";
}

// "sqlite::memory:" is one database per pool, whichever of its connections
// a call gets: concurrent writers land in it, two connections held at once
// see each other's tables, and another pool has a database of its own.
TEST(SqlitePool, MemoryDatabaseIsSharedByThePoolsConnections) {
  asio::io_context io;  // outlives the pool
  auto pool = Pool::open("sqlite::memory:", PoolOptions{.max_connections = 8});
  ASSERT_TRUE(pool) << pool.error().message;
  {
    // The block gives the lease back before the inserts begin, leaving all eight connections to
    // them.
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v INTEGER)"));
  }
  insert_concurrently(io, *pool, 20, "INSERT INTO t (v) VALUES ($1)");
  {
    // Both leases are held together, so they must be two different connections; one after the
    // other could be the same one lent twice.
    auto first = (*pool)->acquire();
    auto second = (*pool)->acquire();
    ASSERT_TRUE(first && second);
    EXPECT_GE((*pool)->stats().open, 2u) << "two connections lent at once";
    // Created through the first connection and read through the second below, where the value 7
    // shows that both see one database.
    ASSERT_TRUE((*first)->exec("CREATE TABLE u (v INTEGER); INSERT INTO u VALUES (7)"));
    auto n = count_rows(**second);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 20);
    auto stmt = (*second)->prepare("SELECT v FROM u");
    ASSERT_TRUE(stmt) << stmt.error().message;
    auto has_row = stmt->step();
    ASSERT_TRUE(has_row && *has_row);
    EXPECT_EQ(stmt->row().int64(0), 7);
  }

  // The first pool is still open with its table t, so "no such table" can only mean that the same
  // URL gave this pool a separate database.
  auto other = Pool::open("sqlite::memory:");
  ASSERT_TRUE(other);
  auto lease = (*other)->acquire();
  ASSERT_TRUE(lease);
  auto missing = count_rows(**lease);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such table: t");
}

// The database outlives every connection the pool lends: retired ones (an
// idle and lifetime limit of zero) take nothing with them, and a new URL
// for the pool's later connections keeps it.
TEST(SqlitePool, MemoryDatabaseOutlivesTheConnectionsItWasMadeOn) {
  auto pool = Pool::open("sqlite::memory:", PoolOptions{.max_connections = 3,
                                                        .idle_timeout = std::chrono::milliseconds(0),
                                                        .max_lifetime = std::chrono::milliseconds(0)});
  ASSERT_TRUE(pool) << pool.error().message;
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"));
  }
  ASSERT_TRUE((*pool)->set_connect_url("sqlite::memory:?statement_cache=off"));
  // Each lease ends with its iteration, and with limits of zero the connection is due for
  // retirement at once. Had the database gone with it, the next count would fail with a missing
  // table instead of giving 1.
  for (int round = 0; round < 3; ++round) {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    auto n = count_rows(**lease);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 1);
  }
}

TEST(SqlitePool, AcquireTimesOutWhenEveryConnectionIsTaken) {
  auto pool = Pool::open("sqlite::memory:",
                         PoolOptions{.max_connections = 1, .acquire_timeout = std::chrono::milliseconds(50)});
  ASSERT_TRUE(pool);
  // Stays in scope to the end of the test. No other thread could give the only connection back, so
  // the second acquire can end only by its 50 ms timeout.
  auto held = (*pool)->acquire();
  ASSERT_TRUE(held);
  auto second = (*pool)->acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "pool timed out while waiting for an open connection");
}

TEST(SqlitePool, FileDatabaseServesManyConnections) {
  const quorvel::testing::TempDir dir;  // outlives the pool
  const std::string path = dir.file("pool.db");
  asio::io_context io;  // outlives the pool
  auto pool = Pool::open("sqlite://" + path, PoolOptions{.max_connections = 4});
  ASSERT_TRUE(pool) << pool.error().message;
  {
    auto lease = (*pool)->acquire();
    // Write-ahead logging is recorded in the database file, so connections opened later use it
    // too. It lets readers work beside a writer, but writers still take turns, so the 32 inserts
    // on up to four connections have to wait for each other.
    ASSERT_TRUE((*lease)->exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER)"));
  }
  // Written ?1 here and $1 in the in-memory test; both are bound as parameter 1.
  insert_concurrently(io, *pool, 32, "INSERT INTO t (v) VALUES (?1)");
  auto lease = (*pool)->acquire();
  EXPECT_EQ(*count_rows(**lease), 32);
  EXPECT_LE((*pool)->open_connections(), 4u);
}

TEST(PostgresPool, ConcurrentRunsShareBoundedConnections) {
  QV_REQUIRE_POSTGRES(base);
  const std::string url = testing::fresh_schema_url(base);
  asio::io_context io;  // outlives the pool
  auto pool = Pool::open(url, PoolOptions{.max_connections = 4});
  ASSERT_TRUE(pool) << pool.error().message;
  EXPECT_EQ((*pool)->backend_name(), "PostgreSQL");
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v BIGINT)"));
  }
  // Forty inserts on at most four connections, so most have to wait for one to come free, and none
  // may be lost or fail.
  insert_concurrently(io, *pool, 40, "INSERT INTO t (v) VALUES ($1)");
  auto lease = (*pool)->acquire();
  auto n = count_rows(**lease);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 40);
  EXPECT_LE((*pool)->open_connections(), 4u);
}

TEST(PostgresConnection, BindsAndReadsEveryType) {
  QV_REQUIRE_POSTGRES(base);
  auto conn = Connection::open(testing::fresh_schema_url(base));
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(conn->exec("CREATE TABLE v (i BIGINT, f DOUBLE PRECISION, t TEXT, b BYTEA, n TEXT)"));
  auto ins = conn->prepare("INSERT INTO v VALUES ($1, $2, $3, $4, $5)");
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->parameter_count(), 5);
  // The length is given because the first byte is NUL and would end a plain C string. The five
  // bytes are NUL, 0x01, 0xff, a quote and x, which also cover bytes that are not valid UTF-8 and
  // one that would need escaping in SQL text.
  const std::string bytes("\0\x01\xff'x", 5);
  // This is -(2^53 + 1), which a double cannot hold: a value passed through floating point would
  // come back as ...992.
  ASSERT_TRUE(ins->bind_int64(1, -9007199254740993));
  ASSERT_TRUE(ins->bind_double(2, 0.1));
  ASSERT_TRUE(ins->bind_text(3, "it's \"quoted\""));
  ASSERT_TRUE(ins->bind_blob(4, bytes));
  ASSERT_TRUE(ins->bind_null(5));
  auto ran = ins->run();
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, 1u);
  // The statement has five parameters, so index 6 is refused when binding, without a trip through
  // run().
  EXPECT_FALSE(ins->bind_text(6, "x"));

  auto sel = conn->prepare("SELECT i, f, t, b, n FROM v");
  ASSERT_TRUE(sel);
  auto row = sel->step();
  ASSERT_TRUE(row && *row);
  // All reads from r come before the next step(), while this row is still the current one.
  const Row r = sel->row();
  EXPECT_EQ(r.name(2), "t");
  EXPECT_EQ(r.type(0), ColumnType::Integer);
  EXPECT_EQ(r.int64(0), -9007199254740993);
  EXPECT_EQ(r.type(1), ColumnType::Float);
  EXPECT_DOUBLE_EQ(r.float64(1), 0.1);
  EXPECT_EQ(r.text(2), "it's \"quoted\"");
  EXPECT_EQ(r.type(3), ColumnType::Blob);
  EXPECT_EQ(r.blob(3), bytes);
  EXPECT_TRUE(r.is_null(4));
  auto end = sel->step();
  // The end of the rows is a successful step() holding false, so the Result and its value are
  // checked separately.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(PostgresConnection, ServerErrorCarriesStateAndDetail) {
  QV_REQUIRE_POSTGRES(base);
  auto conn = Connection::open(testing::fresh_schema_url(base));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE u (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(conn->exec("INSERT INTO u VALUES (42)"));
  auto dup = conn->exec("INSERT INTO u VALUES (42)");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().from_database);
  EXPECT_EQ(dup.error().sqlstate, "23505");
  // This is the server's own wording, so the test expects its messages in English.
  EXPECT_EQ(dup.error().detail, "Key (id)=(42) already exists.");
  EXPECT_NE(dup.error().debug_text().find("detail: Some(\"Key (id)=(42) already exists.\")"), std::string::npos);
}

TEST(PostgresConnection, TransactionRollsBackUnlessCommitted) {
  QV_REQUIRE_POSTGRES(base);
  auto conn = Connection::open(testing::fresh_schema_url(base));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (v BIGINT)"));
  {
    auto tx = conn->begin();
    ASSERT_TRUE(tx);
    // Written through conn, not tx: the guard only marks the transaction's extent, and leaving the
    // block without commit() undoes the row. The second block does commit, so only its row is
    // counted at the end.
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = conn->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto n = count_rows(*conn);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

TEST(PostgresConnection, FailedConnectShowsNoPassword) {
  QV_REQUIRE_POSTGRES(base);
  // Same server, wrong password.
  const auto at = base.find('@');
  const auto colon = base.rfind(':', at);
  const std::string url = base.substr(0, colon + 1) + "wrongpassword" + base.substr(at);
  auto pool = Pool::open(url);
  // Expects a server that checks passwords, and a pool that connects while it is being opened, so
  // that the refusal arrives here.
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().message.find("wrongpassword"), std::string::npos) << pool.error().message;
  // An empty message would pass the check above without showing anything.
  EXPECT_FALSE(pool.error().message.empty());
}

}  // namespace
}  // namespace quorvel::common::sql
