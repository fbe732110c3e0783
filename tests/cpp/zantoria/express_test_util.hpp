// Helpers of the express tests: an event sink that records or fails
// publishes, a small User model, and an express object over a connected
// database object without background tasks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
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

// A fresh database on "postgres" or "mariadb" (a schema of its own, or a
// database of its own); empty when the server's URL is not set.
inline std::string fresh_server_url(const std::string& server) {
  if (server == "postgres") {
    const std::string base = quorvel::testing::postgres_base_url();
    return base.empty() ? base : quorvel::testing::fresh_schema_url(base);
  }
  const std::string base = quorvel::testing::env_or_empty("QUORVEL_TEST_MYSQL_URL");
  return base.empty() ? base : quorvel::testing::fresh_mariadb_url(base);
}

// Whether `url` names a server; a missing one fails the test in CI.
inline bool require_server(const std::string& server, const std::string& url) {
  if (!url.empty()) return true;
  if (quorvel::testing::in_ci()) ADD_FAILURE() << server << " test server URL is not set in CI";
  return false;
}

}  // namespace quorvel::zantoria::testing
