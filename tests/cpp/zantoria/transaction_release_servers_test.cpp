// What becomes of a transaction released while open, on the servers: the
// scheduled ROLLBACK, its failure, and the connection's next borrower.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "server_test_util.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using testing::Server;

template <class T>
T must(Result<T, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

class ReleasedTransaction : public testing::ServerTest {
 protected:
  void SetUp() override {
    pick_url("zt_release_");
    if (url_.empty()) return;
    auto cfg = ZantoriaConfig::for_url(url_);
    cfg.test_mode = true;
    cfg.pool_size = PoolSize::fixed(2);
    cfg.connect_timeout_secs = 5;
    auto db = run(Zantoria::connect(cfg));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
    must(run(db_->execute_raw_params("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", {})));
  }
  void TearDown() override {
    if (db_) common::async::run_blocking(io_, db_->close());
    db_.reset();
    remove_sqlite_file();
  }
  std::int64_t count() {
    auto rows = must(run(db_->execute_raw_params("SELECT COUNT(*) AS n FROM t", {})));
    return *rows.at(0).get("n")->as_integer();
  }
  // Runs the io_context until both pooled connections are back (idle) or
  // closed, or five seconds pass.
  void settle() {
    for (int i = 0; i < 500; ++i) {
      const auto s = db_->pool()->stats();
      if (s.idle == s.open) return;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // run_for ends at once when idle
    }
  }
  std::vector<common::log::Event> errors(const common::log::CaptureSink& sink) {
    std::vector<common::log::Event> out;
    for (auto& e : sink.events()) {
      if (e.target == "quorvel_zantoria::transaction" && e.level == common::log::Level::Error) out.push_back(e);
    }
    return out;
  }
  std::shared_ptr<Zantoria> db_;
};

TEST_P(ReleasedTransaction, InsideARuntimeRollsBackOnceAndTheConnectionServesAgain) {
  if (!db_) return;
  auto sink = common::log::CaptureSink::install();
  {
    common::async::RuntimeMark mark(io_, common::async::RuntimeFlavour::CurrentThread);
    auto tx = must(run(db_->begin_transaction()));
    must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (1, 'lost')")));
  }
  settle();
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(errors(*sink).empty());
  // The connections come back outside any transaction: what a later one
  // commits stays and what it rolls back goes.
  for (int i = 0; i < 4; ++i) {
    auto tx = must(run(db_->begin_transaction()));
    must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (" + std::to_string(10 + i) + ", 'n')")));
    ASSERT_TRUE(i % 2 == 0 ? run(tx.commit()) : run(tx.rollback()));
  }
  EXPECT_EQ(count(), 2);
}

// A backend terminated under the transaction: only PostgreSQL lets a test
// end another session's connection from SQL.
class ReleasedPostgresTransaction : public ReleasedTransaction {};

TEST_P(ReleasedPostgresTransaction, AFailedRollbackIsLoggedRedactedAndThePoolStaysUsable) {
  if (!db_) return;
  auto sink = common::log::CaptureSink::install();
  {
    common::async::RuntimeMark mark(io_, common::async::RuntimeFlavour::CurrentThread);
    auto tx = must(run(db_->begin_transaction()));
    auto pid = must(run(tx.execute_raw_params("SELECT pg_backend_pid() AS pid", {})));
    must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (1, 'secret-row-value')")));
    auto killed = must(run(db_->execute_raw_params("SELECT pg_terminate_backend(CAST(? AS INTEGER)) AS ok", {*pid.at(0).get("pid")})));
    const bool* ok = killed.at(0).get("ok")->as_bool();
    ASSERT_TRUE(ok != nullptr && *ok);
  }
  settle();
  auto logged = errors(*sink);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message.rfind("failed to rollback dropped transaction: ", 0), 0u) << logged[0].message;
  EXPECT_EQ(logged[0].message.find("secret-row-value"), std::string::npos);
  EXPECT_EQ(logged[0].message.find(url_), std::string::npos);
  // The broken connection was closed, not lent again: every statement works.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, ReleasedTransaction,
                         ::testing::Values(Server::Sqlite, Server::Postgres, Server::Mariadb), testing::server_name);
INSTANTIATE_TEST_SUITE_P(Servers, ReleasedPostgresTransaction, ::testing::Values(Server::Postgres),
                         testing::server_name);

}  // namespace
}  // namespace quorvel::zantoria
