// Pool::statement on MariaDB: one statement sent and read without blocking
// on the awaiting coroutine's own thread (libmariadb's _start/_cont calls),
// with the same results, row counts, errors and release rules as the
// blocking path, on the test server of scripts/services.sh.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sql/pool.hpp"
#include "mariadb_env.hpp"
#include "sql_pool_statement_steps.hpp"

namespace quorvel::common::sql {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using testing::block_on;
using testing::changed;
using testing::column0;
using testing::no_params;

// Drives Pool::statement against a fresh MariaDB database, with io_ run on the test's own thread.
// Most tests hand one statement at a time to block_on, giving a step that binds parameters and a
// step that reads rows or the changed count; the concurrency test spawns its coroutines and runs
// io_ itself. The tests then check the results, the SQLSTATE of failures and how many connections
// stay open, which tells whether a connection was kept or closed. SetUp creates the items table
// they share and installs a hook counting acquires made on other threads.
class MariadbPoolStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_MARIADB(base);
    url_ = testing::fresh_mariadb_url(base);
    PoolOptions options;
    options.mariadb = true;
    options.max_connections = 4;
    // The hook may run on a pool thread, hence the atomic counter. It compares against caller_,
    // taken when the fixture is constructed, which gtest does on the thread that later runs the
    // test body.
    options.on_acquire = [this](std::chrono::nanoseconds, bool) {
      if (std::this_thread::get_id() != caller_) foreign_acquires_.fetch_add(1);
    };
    auto pool = Pool::open(url_, options);
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    // The table is made through run(), so the setup does not depend on statement(), the call under
    // test.
    auto made = block_on(io_, pool_->run([](Connection& c) {
      return c.exec("CREATE TABLE items (id BIGINT PRIMARY KEY, name TEXT NOT NULL, flag BOOLEAN)");
    }));
    ASSERT_TRUE(made) << made.error().message;
    foreign_acquires_ = 0;  // run() takes its connection on the pool's threads
  }

  std::string url_;
  // Declared before pool_, because members are destroyed in reverse order and the pool must go
  // while its io_context still exists.
  asio::io_context io_{1};
  std::shared_ptr<Pool> pool_;
  std::thread::id caller_ = std::this_thread::get_id();
  std::atomic<int> foreign_acquires_{0};
};

TEST_F(MariadbPoolStatement, WritesAndReadsWithTypedParametersAndCountsOnTheCallersThread) {
  for (std::int64_t id : {1, 2, 3}) {
    auto inserted = block_on(io_, pool_->statement(
                                      "INSERT INTO items (id, name, flag) VALUES (?, ?, ?)",
                                      [id](Statement& s) -> Result<void, SqlError> {
                                        // Parameters are numbered from 1, whereas the columns of a
                                        // row are numbered from 0.
                                        QV_TRY(s.bind_int64(1, id));
                                        QV_TRY(s.bind_text(2, "n" + std::to_string(id)));
                                        // True for ids 1 and 3 and false for 2, so the UPDATE
                                        // below changes two rows and the search for names ending
                                        // in '!' finds {1, 3}.
                                        QV_TRY(s.bind_bool(3, id % 2 == 1));
                                        return {};
                                      },
                                      changed));
    ASSERT_TRUE(inserted) << inserted.error().message;
    EXPECT_EQ(*inserted, 1u);
  }
  auto updated = block_on(io_, pool_->statement("UPDATE items SET name = CONCAT(name, '!') WHERE flag", no_params,
                                                changed));
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(*updated, 2u);
  // A write that matches a row and changes nothing counts 0.
  auto unchanged = block_on(io_, pool_->statement("UPDATE items SET name = name WHERE id = 1", no_params, changed));
  ASSERT_TRUE(unchanged) << unchanged.error().message;
  EXPECT_EQ(*unchanged, 0u);

  auto ids = block_on(io_, pool_->statement("SELECT id FROM items WHERE name LIKE '%!' ORDER BY id", no_params,
                                            column0));
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, 3}));
  // No matching row is a success with an empty vector, not an error.
  auto none = block_on(io_, pool_->statement("SELECT id FROM items WHERE id > 100", no_params, column0));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(foreign_acquires_.load(), 0);
}

// Rows far beyond a socket's buffer and a value longer than the first
// buffer a column gets both come whole (over TLS too, where the server
// offers it, as the test server does).
TEST_F(MariadbPoolStatement, ReadsLargeResultsAndLongValuesWhole) {
  // Long, yet within the 65,535 bytes a TEXT column holds, so the server stores it uncut.
  const std::string long_name(60000, 'x');
  auto inserted = block_on(io_, pool_->statement(
                                    "INSERT INTO items (id, name) VALUES (1, ?)",
                                    [&](Statement& s) { return s.bind_text(1, long_name); }, changed));
  ASSERT_TRUE(inserted) << inserted.error().message;
  // seq_2_to_20000 is a virtual table of MariaDB's sequence engine giving 19,999 numbers. With row
  // 1 from above that makes 20,000 rows, and about 4 MB of names at 200 bytes each.
  auto many = block_on(io_, pool_->statement(
                                "INSERT INTO items (id, name) SELECT seq, REPEAT('y', 200) FROM seq_2_to_20000",
                                no_params, changed));
  ASSERT_TRUE(many) << many.error().message;
  EXPECT_EQ(*many, 19999u);
  auto rows = block_on(io_, pool_->statement(
                                "SELECT id, name FROM items ORDER BY id", no_params,
                                [](Statement& s) -> Result<std::pair<std::size_t, std::size_t>, SqlError> {
                                  std::size_t n = 0, first = 0;
                                  for (;;) {
                                    // An error part way returns from the reader here, so a broken
                                    // read cannot pass as a shorter result.
                                    QV_TRY_ASSIGN(bool row, s.step());
                                    if (!row) return std::make_pair(n, first);
                                    // ORDER BY id puts the row with the long name first, so its
                                    // length is taken from the first row only.
                                    if (n == 0) first = s.row().text(1).size();
                                    ++n;
                                  }
                                }));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->first, 20000u);
  EXPECT_EQ(rows->second, long_name.size());
}

TEST_F(MariadbPoolStatement, ServerErrorsComeWithTheirStateAndTheConnectionIsLentAgain) {
  auto insert = [&](std::int64_t id) {
    return block_on(io_, pool_->statement(
                             "INSERT INTO items (id, name) VALUES (?, 'x')",
                             [id](Statement& s) { return s.bind_int64(1, id); }, changed));
  };
  // This row is what the later inserts of id 7 collide with.
  ASSERT_TRUE(insert(7));
  for (int i = 0; i < 3; ++i) {
    auto dup = insert(7);
    ASSERT_FALSE(dup);
    // SQLSTATE 23000 is an integrity constraint violation, here the duplicate primary key.
    EXPECT_EQ(dup.error().sqlstate, "23000");
    EXPECT_TRUE(dup.error().from_database);
  }
  // An error the server sends after a result's columns (a duplicate key of
  // INSERT ... RETURNING) leaves the connection usable too.
  for (int i = 0; i < 2; ++i) {
    auto returning = block_on(io_, pool_->statement("INSERT INTO items (id, name) VALUES (7, 'y') RETURNING id",
                                                    no_params, column0));
    ASSERT_FALSE(returning);
    EXPECT_EQ(returning.error().sqlstate, "23000");
  }
  auto bad = block_on(io_, pool_->statement("SELECT no_such_column FROM items", no_params, column0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlstate, "42S22");
  // Statements run one after another, so one connection is enough. Had the failed SELECT just
  // above closed it, the count would be 0 here.
  EXPECT_EQ(pool_->open_connections(), 1u);
  EXPECT_TRUE(insert(8));
  auto ids = block_on(io_, pool_->statement("SELECT id FROM items ORDER BY id", no_params, column0));
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{7, 8}));
}

TEST_F(MariadbPoolStatement, ConcurrentStatementsShareOneThreadAndWaitForConnectionsInTurn) {
  // Twelve statements on at most four connections, so eight have to wait for one to come back. The
  // optional tells a coroutine that never finished from one that returned an error. The vector is
  // sized up front, so the elements stay put while the coroutines write to them.
  std::vector<std::optional<Result<std::vector<std::int64_t>, SqlError>>> results(12);
  for (std::size_t i = 0; i < results.size(); ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          // SLEEP returns 0 when it runs its full time, so statement i yields i and a result
          // delivered to the wrong coroutine would show. i is captured by value because the loop
          // has ended by the time io_ runs the bodies.
          results[i].emplace(co_await pool_->statement("SELECT ? + SLEEP(0.05)",
                                                       [i](Statement& s) { return s.bind_int64(1, std::int64_t(i)); },
                                                       column0));
        },
        asio::detached);
  }
  // An io_context that ran out of work stays stopped, and run() would then return at once without
  // starting the coroutines.
  io_.restart();
  io_.run();
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value());
    ASSERT_TRUE(*results[i]) << results[i]->error().message;
    EXPECT_EQ(**results[i], (std::vector<std::int64_t>{std::int64_t(i)}));
  }
  EXPECT_LE(pool_->open_connections(), 4u);
}

TEST_F(MariadbPoolStatement, AStatementAbandonedInFlightClosesItsConnection) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(io_, 100ms);
  // The coroutine reaches the timer and the pool through the captures of this temporary lambda,
  // which lives until the full expression ends, after block_on has returned.
  auto raced = block_on(io_, [&]() -> asio::awaitable<bool> {
    // When the timer wins after 100 ms, the operator cancels the statement and waits for it to
    // unwind, so its connection has been dealt with before the count below is read.
    auto outcome = co_await (pool_->statement("SELECT SLEEP(30)", no_params, column0) ||
                             timer.async_wait(asio::use_awaitable));
    // Index 1 is the timer, the second operand; index 0 would mean the 30 second sleep finished
    // first.
    co_return outcome.index() == 1;
  }());
  EXPECT_TRUE(raced);
  // The server still owes an answer to the abandoned SLEEP, so the connection cannot be lent again
  // and none is left open.
  EXPECT_EQ(pool_->open_connections(), 0u);
  // With no connection left, this statement succeeds only if the pool opens a new one.
  auto after = block_on(io_, pool_->statement("SELECT 2", no_params, column0));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, (std::vector<std::int64_t>{2}));
}

}  // namespace
}  // namespace quorvel::common::sql
