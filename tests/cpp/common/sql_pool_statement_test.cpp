// Pool::statement on PostgreSQL: one statement sent and read without
// blocking on the awaiting coroutine's own thread, with the same results,
// errors, statement cache and release rules as the blocking path.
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
#include "postgres_env.hpp"
#include "sql_pool_statement_steps.hpp"

namespace quorvel::common::sql {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using testing::block_on;
using testing::changed;
using testing::column0;
using testing::no_params;

// Each test gets a fresh schema, a pool of at most four connections and one io_context that runs
// only while the test's own thread is inside run(). Apart from SetUp's CREATE TABLE, the tests go
// through statement() or a held connection, so an acquire on any other thread can be counted as
// foreign.
class PoolStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    url_ = testing::fresh_schema_url(base);
    PoolOptions options;
    options.max_connections = 4;
    // The hook may be called on one of the pool's threads, so it only compares thread ids and
    // touches an atomic.
    options.on_acquire = [this](std::chrono::nanoseconds, bool) {
      if (std::this_thread::get_id() != caller_) foreign_acquires_.fetch_add(1);
    };
    auto pool = Pool::open(url_, options);
    // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences an empty
    // pool_.
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    auto made = block_on(io_, pool_->run([](Connection& c) {
      return c.exec("CREATE TABLE items (id BIGINT PRIMARY KEY, name TEXT NOT NULL, flag BOOLEAN)");
    }));
    ASSERT_TRUE(made) << made.error().message;
    foreign_acquires_ = 0;  // run() takes its connection on the pool's threads
  }

  std::string url_;
  // Declared before pool_ and so destroyed after it: the pool's threads may still be posting to
  // this context until the pool is gone. The hint of 1 promises that one thread at a time runs it.
  asio::io_context io_{1};
  std::shared_ptr<Pool> pool_;
  // Taken when the fixture is constructed, which gtest does on the same thread that later runs
  // SetUp and the test body.
  std::thread::id caller_ = std::this_thread::get_id();
  std::atomic<int> foreign_acquires_{0};
};

TEST_F(PoolStatement, WritesAndReadsWithTypedParametersAndCounts) {
  // flag is id % 2 == 1, so rows 1 and 3 get true and row 2 gets false; the counts and ids
  // expected below follow from that.
  for (std::int64_t id : {1, 2, 3}) {
    auto inserted = block_on(io_, pool_->statement(
                                      "INSERT INTO items (id, name, flag) VALUES ($1, $2, $3)",
                                      [id](Statement& s) -> Result<void, SqlError> {
                                        QV_TRY(s.bind_int64(1, id));
                                        QV_TRY(s.bind_text(2, "n" + std::to_string(id)));
                                        QV_TRY(s.bind_bool(3, id % 2 == 1));
                                        return {};
                                      },
                                      changed));
    ASSERT_TRUE(inserted) << inserted.error().message;
    EXPECT_EQ(*inserted, 1u);
  }
  // Touches the rows with flag set, turning "n1" and "n3" into "n1!" and "n3!", hence a count of
  // 2. The next SELECT finds the same two by their suffix, in the order ORDER BY fixes for the
  // vector comparison.
  auto updated = block_on(io_, pool_->statement("UPDATE items SET name = name || '!' WHERE flag", no_params, changed));
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(*updated, 2u);

  auto ids = block_on(io_, pool_->statement("SELECT id FROM items WHERE name LIKE '%!' ORDER BY id", no_params, column0));
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, 3}));

  // No matching row is a success holding an empty vector, not an error.
  auto none = block_on(io_, pool_->statement("SELECT id FROM items WHERE id > 100", no_params, column0));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST_F(PoolStatement, ServerErrorsComeWithTheirStateAndTheConnectionIsLentAgain) {
  // Leaves flag out, so it is NULL. The id alone decides the outcome: a repeated one breaks the
  // primary key, a new one succeeds.
  auto insert = [&](std::int64_t id) {
    return block_on(io_, pool_->statement(
                             "INSERT INTO items (id, name) VALUES ($1, 'x')",
                             [id](Statement& s) { return s.bind_int64(1, id); }, changed));
  };
  ASSERT_TRUE(insert(7));
  // Three duplicates and the unpreparable statement make four failures, as many as the pool has
  // connections. If each kept its connection, the last insert would find none left.
  for (int i = 0; i < 3; ++i) {
    auto dup = insert(7);
    ASSERT_FALSE(dup);
    // 23505 is PostgreSQL's unique_violation; 42703 below is undefined_column.
    EXPECT_EQ(dup.error().sqlstate, "23505");
    EXPECT_TRUE(dup.error().from_database);
  }
  // A statement the server cannot even prepare fails the same way.
  auto bad = block_on(io_, pool_->statement("SELECT no_such_column FROM items", no_params, column0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlstate, "42703");
  // Every failure left the one connection idle and usable.
  EXPECT_EQ(pool_->open_connections(), 1u);
  EXPECT_TRUE(insert(8));
}

TEST_F(PoolStatement, RunsOnTheCallersThreadAndPreparesEachTextOncePerSession) {
  // Kept in one variable because the lookup below compares it with the server's stored copy, which
  // must match character for character.
  const std::string text = "SELECT count(*) FROM items WHERE id > $1";
  for (int i = 0; i < 5; ++i) {
    auto n = block_on(io_, pool_->statement(text, [](Statement& s) { return s.bind_int64(1, 0); }, column0));
    ASSERT_TRUE(n) << n.error().message;
  }
  // The first connection was opened at start and never had to be waited
  // for: every statement took it on this thread, none on the pool's.
  EXPECT_EQ(foreign_acquires_.load(), 0);
  // pg_prepared_statements lists only the asking session's statements, so this works because each
  // block_on ends before the next begins and the single idle connection is reused. generic_plans +
  // custom_plans counts executions, and column0 gives one element per matching entry: {5} means
  // one prepared statement run five times, while a text prepared twice would give two elements or
  // a smaller count.
  auto runs = block_on(io_, pool_->statement(
                                "SELECT (generic_plans + custom_plans)::bigint FROM pg_prepared_statements "
                                "WHERE statement = $1",
                                [&](Statement& s) { return s.bind_text(1, text); }, column0));
  ASSERT_TRUE(runs) << runs.error().message;
  EXPECT_EQ(*runs, (std::vector<std::int64_t>{5}));
}

TEST_F(PoolStatement, AStatementWhosePlanNoLongerFitsIsPreparedAgainAndRunOnce) {
  const std::string text = "SELECT * FROM items";
  // The table is still empty, so the result does not matter; this run is here to leave the text
  // prepared with its three-column shape.
  auto first = block_on(io_, pool_->statement(text, no_params, column0));
  ASSERT_TRUE(first) << first.error().message;
  // With a fourth column, the server refuses to run the plan prepared above, since its result type
  // would change. The caller must not see that refusal.
  auto altered = block_on(io_, pool_->statement("ALTER TABLE items ADD COLUMN extra INT", no_params, changed));
  ASSERT_TRUE(altered) << altered.error().message;
  auto inserted = block_on(io_, pool_->statement("INSERT INTO items (id, name) VALUES (1, 'a')", no_params, changed));
  ASSERT_TRUE(inserted) << inserted.error().message;
  // A reader of its own instead of column0, because the shape matters here: the single row must
  // have id, name, flag and extra, so 4 columns. The second step() must report the end, as another
  // row would mean a result delivered twice.
  auto again = block_on(io_, pool_->statement(text, no_params, [](Statement& s) -> Result<int, SqlError> {
    QV_TRY_ASSIGN(bool row, s.step());
    if (!row) return Err(SqlError{0, "no row"});
    const int columns = s.column_count();
    QV_TRY_ASSIGN(bool more, s.step());
    if (more) return Err(SqlError{0, "a second row"});
    return columns;
  }));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, 4);
}

TEST_F(PoolStatement, ConcurrentStatementsShareOneThreadAndWaitForConnectionsInTurn) {
  // More statements than connections: those that find none idle wait for
  // one, and each still completes with its own result.
  std::vector<std::optional<Result<std::vector<std::int64_t>, SqlError>>> results(12);
  // The coroutines are only queued here and start inside run() below. Each copies i, which changes
  // with the loop, and writes to its own slot of a vector that is never resized.
  for (std::size_t i = 0; i < results.size(); ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          // The query returns its own parameter, so a result handed to the wrong waiter would
          // show. The sleep keeps connections busy while others wait: 12 statements on 4
          // connections need at least three rounds of 50 ms.
          results[i].emplace(co_await pool_->statement("SELECT $1::bigint FROM pg_sleep(0.05)",
                                                       [i](Statement& s) { return s.bind_int64(1, std::int64_t(i)); },
                                                       column0));
        },
        asio::detached);
  }
  // block_on in SetUp ran this context out of work and left it stopped; without restart(), run()
  // would return at once and leave the slots empty.
  io_.restart();
  io_.run();
  for (std::size_t i = 0; i < results.size(); ++i) {
    // detached discards exceptions, so a coroutine that threw would be noticed only by its empty
    // slot.
    ASSERT_TRUE(results[i].has_value());
    ASSERT_TRUE(*results[i]) << results[i]->error().message;
    EXPECT_EQ(**results[i], (std::vector<std::int64_t>{std::int64_t(i)}));
  }
  EXPECT_LE(pool_->open_connections(), 4u);
}

TEST_F(PoolStatement, AStatementAbandonedInFlightClosesItsConnection) {
  using namespace asio::experimental::awaitable_operators;
  // The 100 ms count from this line, far less than the 30 seconds the statement would sleep.
  asio::steady_timer timer(io_, 100ms);
  auto raced = block_on(io_, [&]() -> asio::awaitable<bool> {
    // The || operator cancels the loser once one side finishes, and index 1 means the timer won. A
    // statement that came back early, even with an error in its Result, would give index 0.
    auto outcome = co_await (pool_->statement("SELECT 1 FROM pg_sleep(30)", no_params, column0) ||
                             timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  }());
  EXPECT_TRUE(raced);
  // The session still running the sleep is not lent again.
  EXPECT_EQ(pool_->open_connections(), 0u);
  // No connection is open now, so this one has to be opened anew: the abandoned one does not keep
  // its place in the pool.
  auto after = block_on(io_, pool_->statement("SELECT 2", no_params, column0));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, (std::vector<std::int64_t>{2}));
}

// Statements run without blocking on a connection the caller holds across
// awaits: a transaction's statements see each other's rows, and one
// abandoned in flight marks the connection as unusable, so that giving it
// back closes it and its transaction's rows are gone.
TEST_F(PoolStatement, HeldConnectionRunsStatementsWithoutBlocking) {
  using namespace asio::experimental::awaitable_operators;
  auto acquired = pool_->acquire();
  ASSERT_TRUE(acquired) << acquired.error().message;
  // Held in an optional so that the connection can be given back in mid-test; conn refers into
  // this lease and must not be used after the reset.
  std::optional<Pool::Lease> lease;
  lease.emplace(std::move(*acquired));
  Connection& conn = **lease;
  // Waits for the statement on io_ first, then steps through its rows. Statements without rows,
  // such as BEGIN, end at the first step() with an empty vector, and an error from any stage comes
  // back as the result.
  auto run_text = [&](std::string text) -> Result<std::vector<std::int64_t>, SqlError> {
    auto stmt = conn.prepare(text);
    if (!stmt) return Err(std::move(stmt).error());
    auto ran = block_on(io_, Pool::run_nonblocking(conn, *stmt));
    if (!ran) return Err(std::move(ran).error());
    std::vector<std::int64_t> out;
    for (;;) {
      QV_TRY_ASSIGN(bool row, stmt->step());
      if (!row) return out;
      out.push_back(stmt->row().int64(0));
    }
  };
  ASSERT_TRUE(run_text("BEGIN"));
  ASSERT_TRUE(run_text("INSERT INTO items (id, name) VALUES (7, 'seven')"));
  // The insert is not committed yet, so seeing row 7 shows that both statements ran in one session
  // and transaction.
  auto seen = run_text("SELECT id FROM items");
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(*seen, (std::vector<std::int64_t>{7}));
  // A server error leaves the connection ready for the next statement.
  EXPECT_FALSE(run_text("SELECT no_such_column FROM items"));
  EXPECT_FALSE(Pool::left_mid_statement(conn));
  // The error above has failed the transaction, and ROLLBACK is what ends it; row 7 goes with it.
  ASSERT_TRUE(run_text("ROLLBACK"));
  ASSERT_TRUE(run_text("BEGIN"));
  // Left uncommitted on purpose: only the closing of the connection can undo this row.
  ASSERT_TRUE(run_text("INSERT INTO items (id, name) VALUES (8, 'eight')"));

  auto prepared = conn.prepare("SELECT 1 FROM pg_sleep(15)");
  ASSERT_TRUE(prepared);
  std::optional<Statement> sleeping;
  sleeping.emplace(std::move(*prepared));
  asio::steady_timer timer(io_, 100ms);
  auto raced = block_on(io_, [&]() -> asio::awaitable<bool> {
    auto send = Pool::run_nonblocking(conn, *sleeping);
    auto outcome = co_await (std::move(send) || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  }());
  EXPECT_TRUE(raced);
  EXPECT_TRUE(Pool::left_mid_statement(conn));
  // The statement goes before the lease, while the connection it was prepared on is still held.
  sleeping.reset();
  lease.reset();
  EXPECT_EQ(pool_->open_connections(), 0u);
  // Read on a new connection: 7 was rolled back and 8 was never committed, so the table is empty.
  auto rows = block_on(io_, pool_->statement("SELECT id FROM items", no_params, column0));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_TRUE(rows->empty());
}

}  // namespace
}  // namespace quorvel::common::sql
