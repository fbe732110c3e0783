// PostgresIdempotencyStore: cached node outputs as rows of
// `_quorvel_idempotency`, on whichever database the pool reaches
// (PostgreSQL or SQLite). open() creates the table and its expiry index.
//
// A put under an existing key replaces the row on SQLite; PostgreSQL keeps
// the row's node_id, workflow_hash and created_at and overwrites result and
// expires_at. An expired row stays in the table, never returned by get, until
// cleanup_expired removes it.
//
// Database failures are Storage "idempotency <op> failed: <text>" with the
// driver's text redacted (row values never leave the store); a result that
// is not a JSON object is Serialization.
//
// Thread safety: every operation may run concurrently; each is one statement
// on its own pooled connection, off the caller's io_context.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "core/store_api/idempotency_store.hpp"

namespace quorvel::common::async {
class Clock;
}
namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::stores {

// The statement that creates the table, sent unchanged to every backend.
extern const std::string_view kIdempotencyTableSql;
extern const std::string_view kIdempotencyIndexSql;

class PostgresIdempotencyStore final : public core::IdempotencyStore {
 public:
  // Detects the backend and creates the table and index. Fails with Storage
  // "failed to acquire connection for backend detection: <text>", "failed to
  // create idempotency table: <text>" or "failed to create idempotency
  // expires index: <text>". `clock` must outlive the store.
  static boost::asio::awaitable<Result<std::shared_ptr<PostgresIdempotencyStore>, core::IdempotencyStoreError>> open(
      std::shared_ptr<common::sql::Pool> pool);
  static boost::asio::awaitable<Result<std::shared_ptr<PostgresIdempotencyStore>, core::IdempotencyStoreError>> open(
      std::shared_ptr<common::sql::Pool> pool, const common::async::Clock& clock);

  ~PostgresIdempotencyStore() override;

  bool is_postgres() const noexcept { return is_postgres_; }

  boost::asio::awaitable<Result<std::optional<core::ValueMap>, core::IdempotencyStoreError>> get(
      std::string key) override;
  boost::asio::awaitable<Result<void, core::IdempotencyStoreError>> put(std::string key, std::string node_id,
                                                                        std::string workflow_hash,
                                                                        core::ValueMap outputs,
                                                                        std::uint64_t ttl_secs) override;
  boost::asio::awaitable<Result<std::uint64_t, core::IdempotencyStoreError>> cleanup_expired() override;

 private:
  PostgresIdempotencyStore(std::shared_ptr<common::sql::Pool> pool, const common::async::Clock& clock,
                           bool is_postgres);

  std::shared_ptr<common::sql::Pool> pool_;
  const common::async::Clock& clock_;
  bool is_postgres_;
};

}  // namespace quorvel::stores
