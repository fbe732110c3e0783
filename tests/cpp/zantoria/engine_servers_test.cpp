// Transactions and row streams on the test PostgreSQL and MariaDB, with a
// pool of one connection: whatever a transaction or stream leaves behind,
// the next borrower of that connection is outside any transaction and the
// uncommitted rows are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;
using testing::run_on;

template <class T>
T must(Result<T, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

class ServerEngine : public ::testing::Test {
 public:
  void connect(const std::string& url) {
    auto cfg = ZantoriaConfig::for_url(url);
    cfg.test_mode = true;
    cfg.pool_size = PoolSize::fixed(1);
    cfg.min_connections = 1;
    auto db = run_on(io_, Zantoria::connect(cfg));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
    rows("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }
  std::vector<RowMap> rows(const std::string& sql, std::vector<Value> params = {}) {
    auto r = run(db_->execute_raw_params(sql, std::move(params)));
    if (!r) ADD_FAILURE() << sql << ": " << r.error().to_string();
    return r ? std::move(*r) : std::vector<RowMap>{};
  }
  std::int64_t scalar(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty()) return -1;
    const Value& v = r.front().begin()->second;
    if (auto i = v.as_integer()) return *i;
    if (auto b = v.as_bool()) return *b ? 1 : 0;
    ADD_FAILURE() << sql << " gave " << v.type_word();
    return -1;
  }
  // The single pooled connection, borrowed next, is outside any transaction.
  virtual bool borrower_in_transaction() = 0;

  asio::io_context io_;
  std::shared_ptr<Zantoria> db_;
};

class PostgresEngine : public ServerEngine {
 protected:
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    connect(quorvel::testing::fresh_schema_url(base));
  }
  bool borrower_in_transaction() override {
    // SAVEPOINT is refused outside a transaction block.
    return static_cast<bool>(run(db_->execute_raw_params("SAVEPOINT probe", {})));
  }
};

class MariadbEngine : public ServerEngine {
 protected:
  void SetUp() override {
    QV_REQUIRE_MARIADB(base);
    connect(quorvel::testing::fresh_mariadb_url(base));
  }
  bool borrower_in_transaction() override { return scalar("SELECT @@in_transaction AS n") != 0; }
};

void let_go_open_transaction(ServerEngine& t, Zantoria& db) {
  auto sink = common::log::CaptureSink::install();
  {
    auto tx = must(t.run(db.begin_transaction()));
    must(t.run(tx.execute_raw_params("INSERT INTO t (id, name) VALUES (?, ?)", {Value(1), Value("lost")})));
  }
  EXPECT_EQ(sink->find("ZantoriaTransaction dropped without commit or rollback -- implicit rollback will occur").size(),
            1u);
}

// Opens a stream of `sql` on an io_context of its own and, once its first
// chunk is under way (each row of `sql` sleeping a little), lets that
// io_context go with the coroutine inside.
void abandon_stream_mid_fetch(Zantoria& db, const std::string& sql) {
  asio::io_context other;
  std::atomic<bool> fetching{false};
  asio::co_spawn(
      other,
      [&]() -> asio::awaitable<void> {
        auto s = co_await db.stream(sql, {}, 10);
        if (!s) co_return;
        fetching = true;
        auto chunk = co_await s->next_batch();
        (void)chunk;
      },
      asio::detached);
  while (!fetching) other.run_one_for(std::chrono::milliseconds(10));
  other.stop();
  // Let the abandoned chunk finish on its worker before the io_context
  // (and with it the coroutine and its stream) goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

TEST_F(PostgresEngine, NothingStaysInATransaction) {
  let_go_open_transaction(*this, *db_);
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 0);

  rows("INSERT INTO t (id, name) SELECT g, 'r' || g FROM generate_series(1, 25) g");
  {
    auto sink = common::log::CaptureSink::install();
    {
      auto s = must(run(db_->stream("SELECT id FROM t WHERE id > ?", {Value(0)}, 10)));
      EXPECT_EQ(must(run(s.next_batch())).size(), 10u);
    }
    auto events = sink->events();
    bool warned = false;
    for (const auto& e : events) {
      for (const auto& f : e.fields) warned |= f.key == "event" && f.value == "zantoria.stream.dropped_without_close";
    }
    EXPECT_TRUE(warned);
  }
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM pg_cursors WHERE name = '_zt_stream_cursor'"), 0);

  auto declare = run(db_->stream("SELECT * FROM no_such_table", {}, 10));
  ASSERT_FALSE(declare);
  EXPECT_EQ(declare.error().kind(), ZantoriaError::Kind::Database);
  EXPECT_FALSE(borrower_in_transaction());

  // A stream task abandoned while its FETCH runs.
  abandon_stream_mid_fetch(*db_, "SELECT pg_sleep(0.3) AS z, g FROM generate_series(1, 3) g");
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM pg_cursors WHERE name = '_zt_stream_cursor'"), 0);
}

// A transaction's statement abandoned while it runs (its awaiting task
// cancelled): the caller gets control back at once, the connection still
// busy with that statement goes back to the pool and is closed rather than
// lent mid-result, the transaction's later statements fail without touching
// it, and what it inserted before is gone with the closed session.
TEST_F(PostgresEngine, AStatementAbandonedInFlightClosesTheTransactionsConnection) {
  using namespace asio::experimental::awaitable_operators;
  auto tx = must(run(db_->begin_transaction()));
  must(run(tx.execute_raw_params("INSERT INTO t (id, name) VALUES (?, ?)", {Value(1), Value("lost")})));
  const auto started = std::chrono::steady_clock::now();
  asio::steady_timer timer(io_, std::chrono::milliseconds(100));
  auto raced = run([&]() -> asio::awaitable<bool> {
    auto sleeping = tx.execute_raw("SELECT pg_sleep(15)");
    auto outcome = co_await (std::move(sleeping) || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  }());
  EXPECT_TRUE(raced);
  // Generous: what fails here is a caller held until the server answers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

  auto later = run(tx.execute_raw_params("SELECT 1 AS v", {}));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), ZantoriaError::Kind::Database);
  EXPECT_NE(later.error().to_string().find("abandoned"), std::string::npos) << later.error().to_string();
  EXPECT_FALSE(run(tx.commit()));

  // The pool's one connection, borrowed next, is a new session.
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 0);
  auto tx2 = must(run(db_->begin_transaction()));
  must(run(tx2.execute_raw_params("INSERT INTO t (id, name) VALUES (?, ?)", {Value(2), Value("kept")})));
  ASSERT_TRUE(run(tx2.commit()));
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 1);
}

// Statements started together on one transaction take turns, as they do on
// the backends whose driver calls run on worker threads.
TEST_F(PostgresEngine, StatementsStartedTogetherTakeTurns) {
  using namespace asio::experimental::awaitable_operators;
  auto tx = must(run(db_->begin_transaction()));
  auto both = run([&]() -> asio::awaitable<bool> {
    auto slow = tx.execute_raw_params("INSERT INTO t (id, name) SELECT ?, 'a' FROM pg_sleep(0.2)", {Value(1)});
    auto quick = tx.execute_raw_params("INSERT INTO t (id, name) VALUES (?, ?)", {Value(2), Value("b")});
    auto [first, second] = co_await (std::move(slow) && std::move(quick));
    co_return first.ok() && second.ok();
  }());
  EXPECT_TRUE(both);
  ASSERT_TRUE(run(tx.commit()));
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 2);
}

TEST_F(PostgresEngine, StreamCloseAndChunks) {
  rows("INSERT INTO t (id, name) SELECT g, 'r' || g FROM generate_series(1, 2500) g");
  auto s = must(run(db_->stream_keyset("SELECT id FROM t", "id", {}, 1000)));
  EXPECT_EQ(s.next_chunk_sql(), "FETCH FORWARD 1000 FROM _zt_stream_cursor");
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 4; ++i) sizes.push_back(must(run(s.next_batch())).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500, 0}));
  ASSERT_TRUE(run(s.close()));
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM pg_cursors WHERE name = '_zt_stream_cursor'"), 0);

  // execute_raw leaves "?" alone; execute_raw_params numbers it.
  auto tx = must(run(db_->begin_transaction()));
  auto one = must(run(tx.execute_raw_params("SELECT ?::INT AS v", {Value(7)})));
  EXPECT_FALSE(run(tx.execute_raw("SELECT ?")));
  ASSERT_TRUE(run(tx.rollback()));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(*one.front().get("v"), Value(7));
}

TEST_F(MariadbEngine, NothingStaysInATransaction) {
  let_go_open_transaction(*this, *db_);
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 0);

  rows("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  {
    auto s = must(run(db_->stream_keyset("SELECT id FROM t", "id", {}, 2)));
    EXPECT_EQ(must(run(s.next_batch())).size(), 2u);
  }
  EXPECT_FALSE(borrower_in_transaction());

  // A stream whose statement fails: MariaDB runs it first at the first
  // fetch, so that is where the open's failure shows.
  {
    auto s = must(run(db_->stream("SELECT * FROM no_such_table", {}, 10)));
    auto first = run(s.next_batch());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), ZantoriaError::Kind::Database);
  }
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 3);

  // A stream task abandoned while its chunk runs on a worker.
  abandon_stream_mid_fetch(*db_, "SELECT SLEEP(0.2) AS z, id FROM t");
  EXPECT_FALSE(borrower_in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 3);

  auto tx = must(run(db_->begin_transaction()));
  must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (9, 'z')")));
  ASSERT_TRUE(run(tx.commit()));
  EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM t"), 4);
}

}  // namespace
}  // namespace quorvel::zantoria
