// Helpers of the express tests: an event sink that records or fails
// publishes, a small User model, an express object over a connected
// database object without background tasks, the fixture of the SQLite
// tests and the fresh database of the tests run on each backend.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "../support/temp_dir.hpp"
#include "connection_test_util.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria::testing {

// Records every event; with `fail_every` n > 0 the n-th, 2n-th, ... publish
// fails instead, with a text quoting a connection URL and a row value.
class RecordingSink : public core::DomainEventBus {
 public:
  explicit RecordingSink(std::uint64_t fail_every = 0) : fail_every_(fail_every) {}

  boost::asio::awaitable<Result<void, core::EventBusError>> publish(core::DomainEvent event) override {
    const std::uint64_t n = ++calls_;
    if (fail_every_ != 0 && n % fail_every_ == 0) {
      co_return Err(core::EventBusError::publish(
          "broker at postgres://app:hunter2@db.internal/app refused: duplicate key value violates unique "
          "constraint \"users_name_key\" DETAIL: Key (name)=(ada@x.org) already exists."));
    }
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    co_return Result<void, core::EventBusError>{};
  }
  boost::asio::awaitable<Result<std::string, core::EventBusError>> subscribe(
      std::string, std::shared_ptr<core::DomainEventHandler>) override {
    co_return std::string("00000000-0000-4000-8000-000000000000");
  }
  boost::asio::awaitable<Result<void, core::EventBusError>> unsubscribe(std::string) override {
    co_return Result<void, core::EventBusError>{};
  }
  std::size_t subscription_count() const override { return 0; }
  std::size_t dead_lettered_count() const override { return 0; }
  boost::asio::awaitable<Result<void, core::EventBusError>> shutdown() override {
    co_return Result<void, core::EventBusError>{};
  }

  std::vector<core::DomainEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::uint64_t calls() const { return calls_; }

 private:
  std::uint64_t fail_every_;
  std::atomic<std::uint64_t> calls_{0};
  mutable std::mutex mu_;
  std::vector<core::DomainEvent> events_;
};

// User: id (Integer key), name (Public, required), score (Public Float).
inline ModelDefinition user_model() {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DataClassification::Public).required()).value();
  m = std::move(m).field("score", FieldType::float_(), FieldOptions().classification(DataClassification::Public)).value();
  return m;
}

// Counts a tick every 10 ms until `stop`: a task that shows its runtime
// still runs while a worker of that runtime waits.
inline boost::asio::awaitable<void> ticker(std::atomic<int>* ticks, std::atomic<bool>* stop) {
  auto ex = co_await boost::asio::this_coro::executor;
  while (!stop->load()) {
    boost::asio::steady_timer t(ex, std::chrono::milliseconds(10));
    co_await t.async_wait(boost::asio::use_awaitable);
    ticks->fetch_add(1);
  }
}

// Closes the express object's database, driving `io` until it is closed.
inline void close_express(boost::asio::io_context& io, ZantoriaExpress& ex) {
  auto closed = run_on(io, [](ZantoriaExpress& e) -> boost::asio::awaitable<bool> {
    co_await e.close();
    co_return true;
  }(ex));
  EXPECT_TRUE(closed);
}

// The express configuration for `url` with auto-migration, in test mode
// (no pool monitor or leak scan on `io`).
inline std::shared_ptr<ZantoriaExpress> connect_express(boost::asio::io_context& io, const std::string& url,
                                                        std::optional<PoolSize> pool_size = std::nullopt) {
  ZantoriaConfig config = ZantoriaExpress::config_for(url, true);
  config.test_mode = true;
  if (pool_size) config.pool_size = *pool_size;
  auto db = run_on(io, Zantoria::connect(std::move(config)));
  if (!db) {
    ADD_FAILURE() << db.error().to_string();
    return nullptr;
  }
  return ZantoriaExpress::wrap(std::move(*db));
}

// Like connect_express, with the query cache on and optionally a read
// replica.
inline std::shared_ptr<ZantoriaExpress> connect_cached_express(boost::asio::io_context& io, const std::string& url,
                                                               std::optional<PoolSize> pool_size = std::nullopt,
                                                               std::optional<std::string> replica = std::nullopt) {
  ZantoriaConfig config = ZantoriaExpress::config_for(url, true);
  config.test_mode = true;
  config.enable_query_cache = true;
  if (pool_size) config.pool_size = *pool_size;
  config.read_replica_url = std::move(replica);
  auto db = run_on(io, Zantoria::connect(std::move(config)));
  if (!db) {
    ADD_FAILURE() << db.error().to_string();
    return nullptr;
  }
  return ZantoriaExpress::wrap(std::move(*db));
}

// A fresh database on a test server: "postgres" a fresh schema, "mariadb"
// a fresh database; empty when that server's URL is not set.
inline std::string fresh_server_url(const std::string& kind) {
  if (kind == "postgres") {
    const std::string base = quorvel::testing::postgres_base_url();
    return base.empty() ? base : quorvel::testing::fresh_schema_url(base);
  }
  const std::string base = quorvel::testing::env_or_empty("QUORVEL_TEST_MYSQL_URL");
  return base.empty() ? base : quorvel::testing::fresh_mariadb_url(base);
}

// A fresh database for tests run on each backend: "sqlite" a file in
// `dir`, otherwise as fresh_server_url.
inline std::string fresh_database_url(const std::string& kind, const quorvel::testing::TempDir& dir) {
  if (kind == "sqlite") return "sqlite://" + dir.file(kind + ".db");
  return fresh_server_url(kind);
}

// Sets `url_var` to a fresh schema on the test read replica, or skips the
// test (fails it in CI) when the replica's URL is not set.
#define QV_REQUIRE_POSTGRES_REPLICA(url_var)                                                            \
  const std::string url_var##_base = ::quorvel::testing::env_or_empty("QUORVEL_TEST_POSTGRES_REPLICA_URL"); \
  if (url_var##_base.empty()) {                                                                         \
    if (::quorvel::testing::in_ci()) FAIL() << "QUORVEL_TEST_POSTGRES_REPLICA_URL is not set in CI";     \
    GTEST_SKIP() << "QUORVEL_TEST_POSTGRES_REPLICA_URL is not set";                                     \
  }                                                                                                     \
  const std::string url_var = ::quorvel::testing::fresh_schema_url(url_var##_base)

// A fresh database in fresh_ on the parameter's server ("postgres",
// "mariadb") for each test.
class ServerParamTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { fresh_ = fresh_server_url(GetParam()); }
  // False, and a failure in CI, when the server is not configured.
  bool require_server() {
    if (!fresh_.empty()) return true;
    if (quorvel::testing::in_ci()) ADD_FAILURE() << GetParam() << " test server URL is not set in CI";
    return false;
  }

  std::string fresh_;
};

// An express object over "sqlite::memory:" for one test, with helpers to
// drive it on the test's io_context.
class SqliteExpressTest : public ::testing::Test {
 protected:
  void SetUp() override { ex_ = connect_express(io_, "sqlite::memory:"); }
  void TearDown() override {
    if (ex_) close_express(io_, *ex_);
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }
  void add(ModelDefinition m) {
    auto r = run(ex_->register_model(std::move(m)));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  std::vector<RowMap> rows(std::string sql) {
    auto r = run(ex_->handle()->execute_raw_params(std::move(sql), {}));
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : std::vector<RowMap>{};
  }

  boost::asio::io_context io_;
  std::shared_ptr<ZantoriaExpress> ex_;
};

// An express object over a fresh database of the parameter's backend
// ("sqlite", "postgres", "mariadb") with `models` registered; a missing
// server fails in CI and skips elsewhere.
class BackendExpressTest : public ::testing::TestWithParam<std::string> {
 protected:
  void start(std::vector<ModelDefinition> models, std::optional<PoolSize> pool_size = std::nullopt) {
    url_ = fresh_database_url(GetParam(), dir_);
    if (url_.empty()) {
      if (quorvel::testing::in_ci()) FAIL() << GetParam() << " test server URL is not set in CI";
      GTEST_SKIP() << GetParam() << " test server not configured (source scripts/services.sh)";
    }
    ex_ = connect_express(io_, url_, pool_size);
    ASSERT_TRUE(ex_);
    for (auto& m : models) {
      auto r = run(ex_->register_model(std::move(m)));
      ASSERT_TRUE(r) << r.error().to_string();
    }
  }
  void TearDown() override {
    if (ex_) close_express(io_, *ex_);
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }
  std::vector<RowMap> rows(std::string sql) {
    auto r = run(ex_->handle()->execute_raw_params(std::move(sql), {}));
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : std::vector<RowMap>{};
  }

  quorvel::testing::TempDir dir_;
  std::string url_;
  boost::asio::io_context io_;
  std::shared_ptr<ZantoriaExpress> ex_;
};

}  // namespace quorvel::zantoria::testing
