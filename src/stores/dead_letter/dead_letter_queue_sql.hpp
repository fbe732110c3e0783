// PostgresDlq: the dead-letter queue as rows of the shared table
// `_quorvel_dlq` on whichever database the pool reaches (PostgreSQL or
// SQLite), first in, first out by created_at (whole seconds; entries pushed
// within one second have no set order among themselves).
//
// The capacity is a soft limit: push counts, then inserts, so concurrent
// pushers can together pass it.
//
// pop and remove hand each entry to exactly one caller: the row is deleted
// and returned by one statement (PostgreSQL skips rows other callers hold
// locked), inside a transaction that commits only once the row decoded. A
// row that does not decode stays queued and the call fails with the
// decoder's message. On PostgreSQL, pop gives none when every remaining
// row is held by another caller's unfinished pop.
//
// The table must exist: run ensure_schema (stores/sql_support/infra_schema.hpp) on
// the pool first. Failures are DlqError Other with the step's message
// ("count failed: <text>", "insert failed: <text>", "peek failed: <text>",
// "atomic pop failed: <text>", "atomic remove failed: <text>"), the
// driver's text redacted.
//
// Thread safety: every operation may run concurrently; each takes its own
// pooled connection, off the caller's io_context.
#pragma once

#include <cstddef>
#include <memory>

#include "core/store_api/dead_letter_queue.hpp"

namespace quorvel::common::async {
class Clock;
}
namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::stores {

class PostgresDlq final : public core::DeadLetterQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  // Runs no statement. `clock` stamps created_at; it must outlive the queue.
  explicit PostgresDlq(std::shared_ptr<common::sql::Pool> pool, std::size_t capacity = kDefaultCapacity);
  PostgresDlq(std::shared_ptr<common::sql::Pool> pool, std::size_t capacity, const common::async::Clock& clock);
  ~PostgresDlq() override;

  std::size_t capacity() const noexcept { return capacity_; }
  bool is_postgres() const noexcept { return is_postgres_; }

  boost::asio::awaitable<Result<void, core::DlqError>> push(core::DeadLetterEntry entry) override;
  boost::asio::awaitable<Result<std::optional<core::DeadLetterEntry>, core::DlqError>> pop() override;
  boost::asio::awaitable<Result<std::vector<core::DeadLetterEntry>, core::DlqError>> peek(
      std::size_t limit) override;
  boost::asio::awaitable<Result<std::size_t, core::DlqError>> len() override;
  boost::asio::awaitable<Result<bool, core::DlqError>> is_empty() override;
  boost::asio::awaitable<Result<std::optional<core::DeadLetterEntry>, core::DlqError>> remove(
      std::string id) override;

 private:
  boost::asio::awaitable<Result<std::optional<core::DeadLetterEntry>, core::DlqError>> take(
      std::string operation, std::string sql, std::optional<std::string> id);

  std::shared_ptr<common::sql::Pool> pool_;
  const std::size_t capacity_;
  const common::async::Clock& clock_;
  const bool is_postgres_;
};

}  // namespace quorvel::stores
