// SqlxDistributedLock: leases that coordinate processes and hosts through
// PostgreSQL, with expiry judged by the database clock alone (so hosts with
// skewed clocks agree).
//
// State: the sequence _quorvel_lock_fence (the only source of fences) and
// the table _quorvel_locks (one row per key acquired and not released:
// lock_key, fence, holder, expires_at TIMESTAMPTZ) with an index on
// expires_at; ensure_schema() creates them. A key is held while its row's
// expires_at >= the database's now(). Fences rise but are not consecutive:
// every attempt draws one, even a failed one, and a takeover draws two.
//
// Each operation is one statement on its own pooled connection; the upsert
// of try_acquire decides races between acquirers inside the database. The
// ttl travels as whole milliseconds (rounded down). The lock's clock only
// paces acquire()'s polling.
//
// Errors: driver failures are Database with the text redacted and URLs
// masked; ensure_schema gives BackendUnsupported "SqlxDistributedLock
// supports PostgreSQL only in v1" on any other backend (creating nothing),
// or Migration "failed to acquire connection for backend detection: <t>",
// "failed to create fence sequence: <t>", "failed to create locks table:
// <t>", "failed to create expires_at index: <t>". A concurrent run that
// creates an object first is not a failure. The other operations do not
// check the backend: without the schema they fail with Database.
//
// Thread safety: every operation may run concurrently.
#pragma once

#include <memory>
#include <string_view>

#include "stores/lock/distributed_lock.hpp"

namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::stores {

class SqlxDistributedLock final : public DistributedLock {
 public:
  // The schema statements, in the order ensure_schema sends them.
  static const std::string_view kFenceSequenceSql;
  static const std::string_view kLocksTableSql;
  static const std::string_view kExpiresIndexSql;

  // Runs no statement. `clock` paces acquire() and must outlive the lock.
  explicit SqlxDistributedLock(std::shared_ptr<common::sql::Pool> pool,
                               common::async::Clock& clock = common::async::system_clock());
  ~SqlxDistributedLock() override;

  Task<std::optional<Lease>> try_acquire(std::string key, std::chrono::nanoseconds ttl) override;
  Task<Lease> extend(Lease lease, std::chrono::nanoseconds ttl) override;
  Task<void> release(Lease lease) override;
  Task<void> ensure_schema() override;

  // The ttl as sent to the database: whole milliseconds, negative as zero.
  static std::int64_t ttl_millis(std::chrono::nanoseconds ttl) noexcept;

 private:
  std::shared_ptr<common::sql::Pool> pool_;
};

}  // namespace quorvel::stores
