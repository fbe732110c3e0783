// A connection given back to the pool comes out again outside any
// transaction, whatever its last borrower left open.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>

#include "common/sql/pool.hpp"
#include "sql_pool_backends.hpp"

namespace quorvel::common::sql {
namespace {

using testing::PoolBackendTest;

// Checks what a pool capped at one connection hands out after a borrower gave it back with a
// transaction open, with a statement failed inside one, or with its work committed. The first test
// goes through acquire() and a table of leftovers, the second through run() awaited in a
// coroutine. Both judge by the row count the next borrower reads, so uncommitted inserts must be
// gone and committed ones still there. A lease must end before the next acquire, as there is no
// second connection to take.
Result<std::int64_t, SqlError> count_rows(Connection& c) {
  QV_TRY_ASSIGN(auto stmt, c.prepare("SELECT COUNT(*) FROM t"));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return Err(SqlError(0, "no row"));
  const std::int64_t n = stmt.row().int64(0);
  QV_TRY(stmt.reset());
  return n;
}

struct LeftOpen {
  const char* name;
  // What the borrower does before giving the connection back.
  std::function<void(Connection&)> work;
  // Rows the next borrower must count in t: 0 where the insert was left open, 1 where it was
  // committed.
  std::int64_t rows_after;
};

class PoolRelease : public PoolBackendTest {};

TEST_P(PoolRelease, NextBorrowerFindsNoTransactionOfTheLast) {
  const LeftOpen cases[] = {
      {"begin and insert",
       [](Connection& c) {
         ASSERT_TRUE(c.exec("BEGIN"));
         ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
       },
       0},
      {"insert, then a failed statement",
       [](Connection& c) {
         ASSERT_TRUE(c.exec("BEGIN"));
         ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
         // The failure does not close the transaction, so the connection goes back with the insert
         // still pending.
         ASSERT_FALSE(c.exec("SELECT * FROM no_such_table"));
       },
       0},
      {"committed work stays",
       [](Connection& c) {
         auto tx = c.begin();
         ASSERT_TRUE(tx);
         ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
         ASSERT_TRUE(tx->commit());
       },
       1},
  };
  for (const LeftOpen& leftover : cases) {
    SCOPED_TRACE(leftover.name);
    auto pool = Pool::open(url(), PoolOptions{.max_connections = 1});
    ASSERT_TRUE(pool) << pool.error().message;
    {
      auto lease = (*pool)->acquire();
      ASSERT_TRUE(lease);
      // Dropping first lets a case start from an empty table even if url() names the same database
      // as the case before.
      ASSERT_TRUE((*lease)->exec("DROP TABLE IF EXISTS t; CREATE TABLE t (v BIGINT)"));
    }
    {
      auto lease = (*pool)->acquire();
      ASSERT_TRUE(lease);
      leftover.work(**lease);
    }
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease) << lease.error().message;
    auto n = count_rows(**lease);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, leftover.rows_after);
    // Outside a transaction a BEGIN starts one (SQLite refuses a nested
    // one), and the rolled-back connection was kept, not replaced.
    ASSERT_TRUE((*lease)->exec("BEGIN"));
    ASSERT_TRUE((*lease)->exec("ROLLBACK"));
    EXPECT_EQ((*pool)->open_connections(), 1u);
  }
}

TEST_P(PoolRelease, TransactionLeftOnAConnectionDoesNotReachTheNextRun) {
  boost::asio::io_context io;  // outlives the pool
  auto pool = Pool::open(url(), PoolOptions{.max_connections = 1});
  ASSERT_TRUE(pool) << pool.error().message;
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v BIGINT)"));
  }
  // A count is never negative, so -1 still standing at the end shows that the second run() never
  // delivered a result.
  Result<std::int64_t, SqlError> seen = std::int64_t{-1};
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // The work reports success with its BEGIN still open, so the cleanup cannot depend on an
        // error result.
        auto left = co_await (*pool)->run([](Connection& c) -> Result<void, SqlError> {
          QV_TRY(c.exec("BEGIN"));
          return c.exec("INSERT INTO t VALUES (7)");
        });
        EXPECT_TRUE(left);
        seen = co_await (*pool)->run([](Connection& c) { return count_rows(c); });
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(*seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, PoolRelease, ::testing::ValuesIn(testing::kPoolBackends),
                         testing::backend_param_name);

}  // namespace
}  // namespace quorvel::common::sql
