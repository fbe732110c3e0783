// SqlxDedupStore: metering's count-once set in SQL, on SQLite or PostgreSQL,
// so that a usage event delivered again after a restart is still counted
// once.
//
//   QV_TRY_ASSIGN(auto store, SqlxDedupStore::connect("sqlite://usage.db?mode=rwc", 1));
//   bool fresh = co_await store->insert_first_sighting("t", "2026-01-15T10", key);  // Result
//
// connect() opens one pool (at most max_connections, 30 s to acquire, idle
// connections closed after 600 s, retired after 1800 s, tested before
// lending; mysql:// and mariadb:// refused, as by every store pool), takes
// one connection, detects PostgreSQL by its backend name, logs the debug
// event "metering dedup store backend detected" (target
// quorvel_metering::dedup::sqlx_backend), and creates, in order and each
// only when missing, the table _quorvel_metering_dedup (tenant_id,
// period_bucket, idempotency_key: TEXT NOT NULL, the three the primary
// key), its index idx_quorvel_metering_dedup_period, and
// _quorvel_metering_fork_totals. It blocks the calling thread.
//
// Errors never show a password or a row value: a pool that cannot open
// gives the driver's text with URLs and credentials masked; a failed
// acquisition or schema statement gives "metering dedup store failure: "
// and the redacted database error (common/redact/driver_error.hpp).
//
// Thread safety: the store may be shared by any number of callers; the
// primary key decides which of two concurrent inserts of one triple is the
// first sighting.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "governance/metering/usage_event.hpp"

namespace quorvel::governance::metering {

class SqlxDedupStore {
 public:
  static Result<std::shared_ptr<SqlxDedupStore>, std::string> connect(std::string_view database_url,
                                                                      std::uint32_t max_connections);

  // True when the triple was inserted now, false when it was there;
  // Err is DedupStoreFailure with the redacted driver text.
  boost::asio::awaitable<Result<bool, MeteringError>> insert_first_sighting(std::string tenant_id,
                                                                            std::string bucket, std::string key);

  bool is_postgres() const noexcept { return is_postgres_; }
  const std::shared_ptr<common::sql::Pool>& pool() const noexcept { return pool_; }

 private:
  SqlxDedupStore(std::shared_ptr<common::sql::Pool> pool, bool is_postgres)
      : pool_(std::move(pool)), is_postgres_(is_postgres) {}
  std::shared_ptr<common::sql::Pool> pool_;
  bool is_postgres_;
};

}  // namespace quorvel::governance::metering
