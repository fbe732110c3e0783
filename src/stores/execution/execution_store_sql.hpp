// PostgresExecutionStore: execution records as rows of the shared table
// `_quorvel_executions`, on whichever database the pool reaches (PostgreSQL
// or SQLite), with one statement text for both.
//
// A second record of a run id updates status, completed_at, duration_us,
// error and metadata (replaced whole) and keeps workflow_hash, started_at,
// node_count and created_at from the first write. duration_us and
// node_count are 64-bit columns.
//
// search applies its metadata filter while reading rows, before the limit,
// so it returns up to `limit` matching records whenever that many exist.
//
// The table must exist: run ensure_schema (stores/sql_support/infra_schema.hpp) on
// the pool first. A failed statement is Storage "<operation> failed: <text>"
// with the driver's text redacted; row decoding errors are those of
// ExecutionRecord::from_row.
//
// Thread safety: every operation may run concurrently; each takes its own
// pooled connection, off the caller's io_context.
#pragma once

#include <memory>

#include "core/store_api/execution_store.hpp"

namespace quorvel::common::async {
class Clock;
}
namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::stores {

class PostgresExecutionStore final : public core::ExecutionStore {
 public:
  // Runs no statement. `clock` stamps created_at; it must outlive the store.
  explicit PostgresExecutionStore(std::shared_ptr<common::sql::Pool> pool);
  PostgresExecutionStore(std::shared_ptr<common::sql::Pool> pool, const common::async::Clock& clock);
  ~PostgresExecutionStore() override;

  boost::asio::awaitable<Result<void, core::StoreError>> record(core::ExecutionRecord record) override;
  boost::asio::awaitable<Result<std::optional<core::ExecutionRecord>, core::StoreError>> get(
      std::string run_id) override;
  boost::asio::awaitable<Result<std::vector<core::ExecutionRecord>, core::StoreError>> search(
      core::ExecutionQuery query) override;
  boost::asio::awaitable<Result<std::vector<core::ExecutionRecord>, core::StoreError>> list_recent(
      std::size_t limit) override;
  boost::asio::awaitable<Result<bool, core::StoreError>> remove(std::string run_id) override;

 private:
  std::shared_ptr<common::sql::Pool> pool_;
  const common::async::Clock& clock_;
};

}  // namespace quorvel::stores
