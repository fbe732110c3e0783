// ZantoriaExpressSync and ZantoriaTransactionSync on the test PostgreSQL:
// a multi-thread worker waiting on the server while its runtime's other
// tasks go on, release of a transaction whose session was killed, a failed
// commit; and eight threads sharing one object on PostgreSQL and SQLite.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>

#include "../common/postgres_env.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "common/sql/connection.hpp"
#include "express_test_util.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/express_sync/express_sync.hpp"

namespace quorvel::zantoria {
namespace {

namespace async = common::async;
using core::Value;
using core::ValueMap;

std::int64_t int_at(const core::ValueMap& row, std::string_view key) {
  const Value* v = row.get(key);
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : -1;
}

ZantoriaExpressSync open_sync(const std::string& url) {
  auto made = ZantoriaExpressSync::create_new(url, true);
  EXPECT_TRUE(made) << made.error().to_string();
  auto sync = std::move(made).value();
  EXPECT_TRUE(sync.register_model(testing::user_model()));
  return sync;
}

TEST(ExpressSyncPostgres, AWorkerWaitingOnTheServerLeavesItsRuntimeRunning) {
  QV_REQUIRE_POSTGRES(base);
  auto sync = open_sync(quorvel::testing::fresh_schema_url(base));
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread worker([&] {
    async::RuntimeMark mark(io, async::RuntimeFlavour::MultiThread);
    io.run();
  });
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
  boost::asio::co_spawn(io, testing::ticker(&ticks, &stop), boost::asio::detached);
  std::atomic<bool> done{false};
  int during = -1;
  boost::asio::post(io, [&] {
    auto tx = sync.transaction();
    ASSERT_TRUE(tx);
    const int before = ticks.load();
    auto slept = tx->execute_raw_params("SELECT pg_sleep(0.2)", {});
    EXPECT_TRUE(slept) << slept.error().to_string();
    during = ticks.load() - before;
    EXPECT_TRUE(tx->commit());
    done.store(true);
  });
  while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  work.reset();
  worker.join();
  EXPECT_GE(during, 5) << "the runtime's only worker blocked, yet its ticker must go on";
  sync.close();
}

TEST(ExpressSyncPostgres, KilledSessionRollbackFailureIsLoggedAndTheConnectionNotReused) {
  QV_REQUIRE_POSTGRES(base);
  const std::string url = quorvel::testing::fresh_schema_url(base);
  auto sync = open_sync(url);
  auto sink = common::log::CaptureSink::install();
  {
    auto tx = sync.transaction();
    ASSERT_TRUE(tx);
    auto pid = tx->execute_raw_params("SELECT pg_backend_pid() AS pid", {});
    ASSERT_TRUE(pid);
    ASSERT_TRUE(tx->execute_raw_params("INSERT INTO users (name, score) VALUES (?, 0)", {Value("doomed")}));
    auto killer = common::sql::Connection::open(base);
    ASSERT_TRUE(killer);
    ASSERT_TRUE(killer->exec("SELECT pg_terminate_backend(" + std::to_string(int_at((*pid)[0], "pid")) + ")"));
  }
  std::size_t failures = 0;
  for (const auto& e : sink->events()) {
    if (e.level == common::log::Level::Error && e.target == "quorvel_zantoria::express_sync" &&
        e.message.rfind("ZantoriaTransactionSync drop rollback failed (owned runtime): database error: ", 0) == 0) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 1u);
  // The dead session never comes back: every later call gets a live one.
  for (int i = 0; i < 5; ++i) {
    auto made = sync.create("User", ValueMap{{"name", Value("after")}, {"score", Value(1.0)}});
    EXPECT_TRUE(made) << made.error().to_string();
  }
  EXPECT_EQ(*sync.count("User", std::vector{express::FilterCondition::eq("name", Value("doomed"))}), 0);
  sync.close();
}

TEST(ExpressSyncPostgres, AFailedCommitConsumesTheTransaction) {
  QV_REQUIRE_POSTGRES(base);
  auto sync = open_sync(quorvel::testing::fresh_schema_url(base));
  {
    auto setup = sync.transaction();
    ASSERT_TRUE(setup->execute_raw(
        "CREATE TABLE pairs (id INT PRIMARY KEY, peer INT REFERENCES pairs(id) DEFERRABLE INITIALLY DEFERRED)"));
    ASSERT_TRUE(setup->commit());
  }
  auto tx = sync.transaction();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->execute_raw("INSERT INTO pairs VALUES (1, 42)"));  // checked only at COMMIT
  auto committed = tx->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().to_string().rfind("database error: ", 0), 0u) << committed.error().to_string();
  EXPECT_EQ(tx->rollback().error().to_string(), "configuration error: transaction already consumed");
  auto check = sync.transaction();
  auto rows = check->execute_raw_params("SELECT COUNT(*) AS n FROM pairs", {});
  ASSERT_TRUE(rows);
  EXPECT_EQ(int_at((*rows)[0], "n"), 0);
  EXPECT_TRUE(check->commit());
  sync.close();
}

// Eight threads, one object, 500 operations each: creates, reads and
// counts beside transactions of which a third are let go open. Inside
// every transaction no abandoned row may be visible: a connection lent
// with an abandoned transaction still open on it would show its rows.
class SharedSync : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedSync, EightThreadsMixedOperationsAndAbandonedTransactions) {
  quorvel::testing::TempDir dir;
  std::string url;
  if (GetParam() == "postgres") {
    QV_REQUIRE_POSTGRES(base);
    url = quorvel::testing::fresh_schema_url(base);
  } else {
    url = "sqlite://" + dir.file("shared.db");
  }
  auto sync = open_sync(url);
  constexpr int kThreads = 8;
  constexpr int kOps = 500;
  std::atomic<int> failures{0};
  std::atomic<int> committed{0};
  std::atomic<int> created{0};
  std::atomic<int> saw_abandoned{0};
  auto fail = [&](const std::string& what) {
    if (failures.fetch_add(1) < 5) ADD_FAILURE() << what;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::int64_t last_id = 0;
      for (int j = 0; j < kOps; ++j) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(j);
        switch (j % 6) {
          case 0: {
            auto made = sync.create("User", ValueMap{{"name", Value("c-" + tag)}, {"score", Value(1.0)}});
            if (!made) fail("create: " + made.error().to_string());
            else {
              last_id = int_at(*made, "id");
              created.fetch_add(1);
            }
            break;
          }
          case 3: {
            auto got = sync.read("User", Value(last_id));
            if (!got || !*got) fail("read of a created row");
            break;
          }
          case 5: {
            if (!sync.count("User")) fail("count");
            break;
          }
          default: {
            const char* prefix = j % 6 == 1 ? "t-" : j % 6 == 2 ? "a-" : "r-";
            auto tx = sync.transaction();
            if (!tx) {
              fail("begin: " + tx.error().to_string());
              break;
            }
            // The write first: SQLite's deferred BEGIN would refuse a read
            // lock's upgrade while another writer holds the database.
            auto ins = tx->execute_raw_params("INSERT INTO users (name, score) VALUES (?, 0)", {Value(prefix + tag)});
            if (!ins) fail("insert: " + ins.error().to_string());
            auto seen = tx->execute_raw_params("SELECT COUNT(*) AS n FROM users WHERE name LIKE 'a-%' AND name <> ?",
                                               {Value(prefix + tag)});
            if (!seen) fail("select in transaction: " + seen.error().to_string());
            else if (int_at((*seen)[0], "n") != 0) saw_abandoned.fetch_add(1);
            if (j % 6 == 1) {
              if (auto c = tx->commit(); !c) fail("commit: " + c.error().to_string());
              else committed.fetch_add(1);
            } else if (j % 6 == 4) {
              if (auto r = tx->rollback(); !r) fail("rollback: " + r.error().to_string());
            }
            break;  // j % 6 == 2: let go open
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(saw_abandoned.load(), 0);
  auto count_like = [&](const char* pattern) {
    return *sync.count("User", std::vector{express::FilterCondition::like("name", Value(pattern))});
  };
  EXPECT_EQ(count_like("a-%"), 0);
  EXPECT_EQ(count_like("r-%"), 0);
  EXPECT_EQ(count_like("t-%"), committed.load());
  EXPECT_EQ(count_like("c-%"), created.load());
  EXPECT_EQ(committed.load(), kThreads * ((kOps + 4) / 6));
  sync.close();
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedSync, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
