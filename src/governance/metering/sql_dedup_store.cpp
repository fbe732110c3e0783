/*
 * Keeps the count-once set in a SQL table, so that the database decides which sighting of an event
 * is first. connect opens the pool, learns the backend and creates the schema before handing out a
 * store; insert_first_sighting then runs one insert per event and reads the answer from the
 * affected row count. Errors have database details redacted before they leave.
 */
#include "governance/metering/sql_dedup_store.hpp"

#include <chrono>

#include "common/log.hpp"
#include "common/redact/driver_error.hpp"
#include "common/redact/url_credentials.hpp"
#include "common/redact/url_mask.hpp"
#include "common/sql/dialect.hpp"

namespace quorvel::governance::metering {

namespace sql = common::sql;

namespace {

constexpr std::string_view kLogTarget = "quorvel_metering::dedup::sqlx_backend";

// Each statement is a no-op when its object exists, so the list runs on every connect. The
// three-column primary key is what turns a repeated event into a conflict.
constexpr std::string_view kSchema[] = {
    "CREATE TABLE IF NOT EXISTS _quorvel_metering_dedup (tenant_id TEXT NOT NULL, period_bucket TEXT NOT NULL, "
    "idempotency_key TEXT NOT NULL, PRIMARY KEY (tenant_id, period_bucket, idempotency_key))",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_metering_dedup_period ON _quorvel_metering_dedup(period_bucket)",
    "CREATE TABLE IF NOT EXISTS _quorvel_metering_fork_totals (tenant_id TEXT NOT NULL, period_bucket TEXT NOT "
    "NULL, canon_total_minor BIGINT NOT NULL DEFAULT 0, fork_count BIGINT NOT NULL DEFAULT 0, PRIMARY KEY "
    "(tenant_id, period_bucket))",
};

// The two inserts differ only in placeholder style. DO NOTHING makes a duplicate affect zero rows
// instead of raising an error.
constexpr std::string_view kInsertPostgres =
    "INSERT INTO _quorvel_metering_dedup (tenant_id, period_bucket, idempotency_key) VALUES ($1, $2, $3) ON "
    "CONFLICT DO NOTHING";
constexpr std::string_view kInsertSqlite =
    "INSERT INTO _quorvel_metering_dedup (tenant_id, period_bucket, idempotency_key) VALUES (?, ?, ?) ON "
    "CONFLICT DO NOTHING";

// The driver error is redacted first, then the finished message is masked for database URLs.
std::string store_failure(const sql::SqlError& error) {
  return common::redact::mask_db_urls(MeteringError::dedup_store(common::redact::redact_db_error(error)).message());
}

}  // namespace

Result<std::shared_ptr<SqlxDedupStore>, std::string> SqlxDedupStore::connect(std::string_view database_url,
                                                                             std::uint32_t max_connections) {
  // Refused before the pool is opened, since a pool without connections could serve no insert.
  if (max_connections == 0) return Err(std::string("max_connections must be at least 1"));
  sql::PoolOptions options;
  options.max_connections = max_connections;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.test_before_acquire = true;
  options.mariadb = false;
  auto pool = sql::Pool::open(database_url, options);
  if (!pool) {
    // Opening can fail with text that repeats the URL, so the credentials of this very
    // database_url are masked as well.
    return Err(common::redact::mask_url_credentials(common::redact::mask_db_urls(pool.error().message), database_url));
  }
  bool is_postgres = false;
  {
    // The inner block gives the lease back before the pool is moved into the store.
    auto lease = (*pool)->acquire();
    if (!lease) return Err(store_failure(lease.error()));
    const std::string name((*lease)->backend_name());
    // The dialect comes from the live connection's backend name, and picks the insert text for the
    // store's lifetime.
    is_postgres = sql::is_postgres_name(name);
    common::log::debug(kLogTarget, "metering dedup store backend detected",
                       {{"backend", name}, {"is_postgres", is_postgres ? "true" : "false"}});
    for (std::string_view statement : kSchema) {
      // The first failing statement ends connect, so no store is handed out without its tables.
      if (auto done = (*lease)->exec(statement); !done) return Err(store_failure(done.error()));
    }
  }
  return std::shared_ptr<SqlxDedupStore>(new SqlxDedupStore(std::move(*pool), is_postgres));
}

// The strings are taken by value because the binder captures them by reference and may run after a
// suspension; the coroutine keeps them alive until the statement is done.
boost::asio::awaitable<Result<bool, MeteringError>> SqlxDedupStore::insert_first_sighting(std::string tenant_id,
                                                                                          std::string bucket,
                                                                                          std::string key) {
  auto inserted = co_await pool_->statement(
      std::string(is_postgres_ ? kInsertPostgres : kInsertSqlite),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        // Positions count from 1 and must follow the column order of both insert texts.
        QV_TRY(stmt.bind_text(1, tenant_id));
        QV_TRY(stmt.bind_text(2, bucket));
        QV_TRY(stmt.bind_text(3, key));
        return {};
      },
      [](sql::Statement& stmt) -> Result<std::uint64_t, sql::SqlError> { return stmt.run(); });
  // A failure is an error and not false, so the engine cannot mistake it for a duplicate.
  if (!inserted) {
    co_return Err(MeteringError::dedup_store(common::redact::mask_db_urls(common::redact::redact_db_error(inserted.error()))));
  }
  // One affected row means the triple was new; zero means the primary key already held it.
  co_return *inserted == 1;
}

}  // namespace quorvel::governance::metering
