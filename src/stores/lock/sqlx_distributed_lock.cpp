/*
 * Leases are rows in a PostgreSQL table, and each lease operation is a single statement whose
 * result decides the outcome. try_acquire upserts the key's row and learns from RETURNING whether
 * it won; extend and release match key, fence and holder and read the number of changed rows, zero
 * meaning that the lease is stale. Driver failures pass through lock_sql_error, so their text is
 * redacted before it reaches a caller. ensure_schema has to succeed once before the others can
 * work, as they name the sequence and table it creates.
 */
#include "stores/lock/sqlx_distributed_lock.hpp"

#include <utility>

#include "common/redact/driver_error.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "common/uuid.hpp"
#include "stores/sql_support/infra_schema.hpp"

namespace quorvel::stores {

namespace sql = common::sql;

const std::string_view SqlxDistributedLock::kFenceSequenceSql = "CREATE SEQUENCE IF NOT EXISTS _quorvel_lock_fence";
const std::string_view SqlxDistributedLock::kLocksTableSql =
    "CREATE TABLE IF NOT EXISTS _quorvel_locks (\n"
    "                    lock_key    TEXT PRIMARY KEY,\n"
    "                    fence       BIGINT NOT NULL,\n"
    "                    holder      TEXT NOT NULL,\n"
    "                    expires_at  TIMESTAMPTZ NOT NULL\n"
    "                )";
const std::string_view SqlxDistributedLock::kExpiresIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_quorvel_locks_expires_at ON _quorvel_locks(expires_at)";

namespace {

// The key's transaction-scoped advisory lock is taken before the fence is
// drawn: without it an acquirer delayed between drawing its fence and
// inserting its row could take a free key after a newer lease of that key
// came and went, so the key's fences would go backwards.
constexpr std::string_view kLockTryAcquireSql =
    "WITH key_lock AS MATERIALIZED (SELECT pg_advisory_xact_lock(hashtextextended($1, 0))) "
    "INSERT INTO _quorvel_locks (lock_key, fence, holder, expires_at) SELECT $1, nextval('_quorvel_lock_fence'), "
    "$2, now() + ($3 * INTERVAL '1 millisecond') FROM key_lock ON CONFLICT (lock_key) DO UPDATE SET fence = "
    "nextval('_quorvel_lock_fence'), holder = EXCLUDED.holder, expires_at = EXCLUDED.expires_at WHERE "
    "_quorvel_locks.expires_at < now() RETURNING fence";
// Expiry is not part of the condition: a lease past its expires_at can still be extended as long
// as no other acquirer has taken the row over, because a takeover changes both fence and holder.
constexpr std::string_view kLockExtendSql =
    "UPDATE _quorvel_locks SET expires_at = now() + ($1 * INTERVAL '1 millisecond') WHERE lock_key = $2 AND fence = "
    "$3 AND holder = $4";
// Matching fence and holder as well as key keeps a late release by a former holder from deleting
// the row of the lease that replaced its own.
constexpr std::string_view kLockReleaseSql =
    "DELETE FROM _quorvel_locks WHERE lock_key = $1 AND fence = $2 AND holder = $3";

constexpr std::string_view kPostgresOnly = "SqlxDistributedLock supports PostgreSQL only in v1";

DistributedLockError lock_sql_error(const sql::SqlError& error) {
  return DistributedLockError::database(common::redact::redact_db_error(error));
}

// The cast undoes the one in try_acquire: the fence was a BIGINT before it became unsigned, so the
// error shows the number stored in the row.
DistributedLockError lock_stale(const Lease& lease) {
  return DistributedLockError::lease_stale(lease.key(), static_cast<std::int64_t>(lease.fence()));
}

}  // namespace

SqlxDistributedLock::SqlxDistributedLock(std::shared_ptr<sql::Pool> pool, common::async::Clock& clock)
    : DistributedLock(clock), pool_(std::move(pool)) {}

SqlxDistributedLock::~SqlxDistributedLock() = default;

// Division drops the remainder, so 1,999,999 ns is sent as 1 and anything under a millisecond as
// 0. A ttl of 0 gives a row that expires at the now() of its own statement and can be taken over
// as soon as the database clock has moved on.
std::int64_t SqlxDistributedLock::ttl_millis(std::chrono::nanoseconds ttl) noexcept {
  // Nanoseconds already fit 64 bits, so whole milliseconds always do.
  return ttl.count() <= 0 ? 0 : ttl.count() / 1'000'000;
}

DistributedLock::Task<std::optional<Lease>> SqlxDistributedLock::try_acquire(std::string key,
                                                                            std::chrono::nanoseconds ttl) {
  // A fresh holder id for each attempt tells two acquirers of the same key apart, even within one
  // process.
  std::string holder = common::uuid_v4();
  const std::int64_t millis = ttl_millis(ttl);
  auto fence = co_await pool_->statement(
      std::string(kLockTryAcquireSql),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        QV_TRY(stmt.bind_text(1, key));
        QV_TRY(stmt.bind_text(2, holder));
        QV_TRY(stmt.bind_int64(3, millis));
        return {};
      },
      [&](sql::Statement& stmt) -> Result<std::optional<std::int64_t>, sql::SqlError> {
        QV_TRY_ASSIGN(bool has_row, stmt.step());
        // No row comes back when the key has a row that is not yet expired: the conflict branch's
        // WHERE rejects the update, so RETURNING has nothing to give. That is the normal "held by
        // someone else" answer, reported as an empty optional and not as an error.
        if (!has_row) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(stmt.row().int64(0));
      });
  if (!fence) co_return Err(lock_sql_error(fence.error()));
  if (!*fence) co_return std::optional<Lease>();
  // key and holder are moved only now, after the statement that bound them has finished.
  co_return std::optional<Lease>(mint(std::move(key), std::move(holder), static_cast<std::uint64_t>(**fence)));
}

DistributedLock::Task<Lease> SqlxDistributedLock::extend(Lease lease, std::chrono::nanoseconds ttl) {
  const std::int64_t millis = ttl_millis(ttl);
  auto changed = co_await pool_->statement(
      std::string(kLockExtendSql),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        QV_TRY(stmt.bind_int64(1, millis));
        QV_TRY(stmt.bind_text(2, lease.key()));
        QV_TRY(stmt.bind_int64(3, static_cast<std::int64_t>(lease.fence())));
        QV_TRY(stmt.bind_text(4, lease.holder()));
        return {};
      },
      [&](sql::Statement& stmt) -> Result<std::uint64_t, sql::SqlError> {
        return stmt.run();
      });
  if (!changed) co_return Err(lock_sql_error(changed.error()));
  // lock_key is the primary key, so the count is 0 or 1. Zero covers a row that was released, one
  // that was taken over and one that never existed; the caller can't tell these apart.
  if (*changed == 0) co_return Err(lock_stale(lease));
  co_return std::move(lease);
}

DistributedLock::Task<void> SqlxDistributedLock::release(Lease lease) {
  auto removed = co_await pool_->statement(
      std::string(kLockReleaseSql),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        QV_TRY(stmt.bind_text(1, lease.key()));
        QV_TRY(stmt.bind_int64(2, static_cast<std::int64_t>(lease.fence())));
        QV_TRY(stmt.bind_text(3, lease.holder()));
        return {};
      },
      [&](sql::Statement& stmt) -> Result<std::uint64_t, sql::SqlError> {
        return stmt.run();
      });
  if (!removed) co_return Err(lock_sql_error(removed.error()));
  if (*removed == 0) co_return Err(lock_stale(lease));
  co_return Result<void, DistributedLockError>{};
}

DistributedLock::Task<void> SqlxDistributedLock::ensure_schema() {
  auto backend = co_await pool_->run(
      [](sql::Connection& c) -> Result<std::string, sql::SqlError> { return std::string(c.backend_name()); });
  if (!backend) {
    co_return Err(DistributedLockError::migration("failed to acquire connection for backend detection: " +
                                                  common::redact::redact_db_error(backend.error())));
  }
  // The backend is checked before the first CREATE, so an unsupported database is left untouched.
  if (!sql::is_postgres_name(*backend)) {
    co_return Err(DistributedLockError::backend_unsupported(std::string(kPostgresOnly)));
  }

  struct Step {
    std::string_view sql;
    std::string_view failure;
  };
  // The order matters for the index, which needs the table to exist. The first failure ends the
  // loop and leaves earlier objects in place; since each statement says IF NOT EXISTS, a later
  // call can simply run all of them again.
  const Step steps[] = {
      {kFenceSequenceSql, "failed to create fence sequence: "},
      {kLocksTableSql, "failed to create locks table: "},
      {kExpiresIndexSql, "failed to create expires_at index: "},
  };
  for (const Step& step : steps) {
    // Tolerates the "already exists" failure of a run racing this one: the
    // object is there either way.
    auto made = co_await run_schema_statement(pool_, std::string(step.sql));
    if (!made) co_return Err(DistributedLockError::migration(std::string(step.failure) + made.error()));
  }
  co_return Result<void, DistributedLockError>{};
}

}  // namespace quorvel::stores
