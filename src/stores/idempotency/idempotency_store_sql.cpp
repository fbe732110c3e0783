/*
 * Caches node outputs as JSON text in one SQL table and judges their expiry by comparing
 * timestamps made from the store's own clock, not the database's. open must come first: it asks
 * the pool which backend it reaches, creates the table and then the index, and only then builds
 * the store. The backend flag found there selects the statement text that get, put and
 * cleanup_expired send. Each of them prepares its timestamps and JSON outside the pool callback
 * and uses the connection only to bind and run.
 */
#include "stores/idempotency/idempotency_store_sql.hpp"

#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"
#include "core/value/json.hpp"
#include "stores/sql_support/sql_store_support.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::IdempotencyStoreError;
using core::ValueMap;

// Both times are TEXT, so expiry tests compare strings. They are right only while the timestamps
// keep one format whose text order is also time order; changing that format would break rows
// already stored.
const std::string_view kIdempotencyTableSql =
    "CREATE TABLE IF NOT EXISTS _quorvel_idempotency (\n"
    "                idempotency_key TEXT PRIMARY KEY,\n"
    "                node_id TEXT NOT NULL,\n"
    "                workflow_hash TEXT NOT NULL,\n"
    "                result TEXT NOT NULL,\n"
    "                created_at TEXT NOT NULL,\n"
    "                expires_at TEXT NOT NULL\n"
    "            )";
// Serves the range condition on expires_at in the cleanup statement, which otherwise has no key to
// narrow its scan.
const std::string_view kIdempotencyIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_quorvel_idemp_expires ON _quorvel_idempotency(expires_at)";

namespace {

constexpr std::string_view kTarget = "quorvel_core::idempotency";

using Statement = sql_support::DialectStatement;

// The SQLite text comes first and the PostgreSQL text second. Only the placeholders differ and the
// parameters keep the same order, so one bind sequence fits both.
constexpr Statement kGet = {
    "SELECT result FROM _quorvel_idempotency WHERE idempotency_key = ? AND expires_at >= ?",
    "SELECT result FROM _quorvel_idempotency WHERE idempotency_key = $1 AND expires_at >= $2"};
// Either form turns a duplicate key into an overwrite instead of a constraint error, so put needs
// no prior lookup or delete.
constexpr Statement kPut = {
    "INSERT OR REPLACE INTO _quorvel_idempotency (idempotency_key, node_id, workflow_hash, result, created_at, "
    "expires_at) VALUES (?, ?, ?, ?, ?, ?)",
    "INSERT INTO _quorvel_idempotency (idempotency_key, node_id, workflow_hash, result, created_at, expires_at) "
    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT(idempotency_key) DO UPDATE SET result = EXCLUDED.result, "
    "expires_at = EXCLUDED.expires_at"};
// Strictly less than, the exact complement of the >= in kGet: a row that get can still return at a
// given second is not deleted at that second.
constexpr Statement kGc = {"DELETE FROM _quorvel_idempotency WHERE expires_at < ?",
                           "DELETE FROM _quorvel_idempotency WHERE expires_at < $1"};

// Driver texts may echo keys or cached values; they leave the store redacted.
IdempotencyStoreError storage(std::string_view what, const sql::SqlError& error) {
  // The redacted text is appended directly, so each caller's prefix has to end with its own
  // separator.
  return IdempotencyStoreError::storage(std::string(what) + sql_support::redacted(error));
}

// For statements without parameters or rows; the count from run is dropped and only success or the
// error is passed on.
Result<void, sql::SqlError> exec_one(sql::Connection& c, std::string_view text) {
  QV_TRY_ASSIGN(auto stmt, c.prepare(text));
  QV_TRY(stmt.run());
  return {};
}

}  // namespace

// Runs no statement and trusts is_postgres as given, which is why construction is left to open.
PostgresIdempotencyStore::PostgresIdempotencyStore(std::shared_ptr<sql::Pool> pool,
                                                   const common::async::Clock& clock, bool is_postgres)
    : pool_(std::move(pool)), clock_(clock), is_postgres_(is_postgres) {}

PostgresIdempotencyStore::~PostgresIdempotencyStore() = default;

auto PostgresIdempotencyStore::open(std::shared_ptr<sql::Pool> pool)
    -> boost::asio::awaitable<Result<std::shared_ptr<PostgresIdempotencyStore>, IdempotencyStoreError>> {
  co_return co_await open(std::move(pool), common::async::system_clock());
}

auto PostgresIdempotencyStore::open(std::shared_ptr<sql::Pool> pool, const common::async::Clock& clock)
    -> boost::asio::awaitable<Result<std::shared_ptr<PostgresIdempotencyStore>, IdempotencyStoreError>> {
  using Out = Result<std::shared_ptr<PostgresIdempotencyStore>, IdempotencyStoreError>;
  // The function never fails, so an error here is the pool's own.
  auto name = co_await pool->run([](sql::Connection& c) -> Result<std::string, sql::SqlError> {
    // Copied into a string so that the name does not depend on the connection once the callback
    // has returned it to the pool.
    return std::string(c.backend_name());
  });
  if (!name) co_return Out(Err(storage("failed to acquire connection for backend detection: ", name.error())));
  // Decided once for the store's lifetime; a pool that later reached another kind of database
  // would be sent the wrong placeholders.
  const bool pg = sql::is_postgres_name(*name);
  common::log::debug(kTarget, "idempotency store backend detected",
                     {{"backend", *name}, {"is_postgres", pg ? "true" : "false"}});

  // The table has to exist before the index that names it. Both statements use IF NOT EXISTS, so
  // opening a store on a database already set up succeeds and leaves existing rows alone.
  auto table = co_await pool->run([](sql::Connection& c) { return exec_one(c, kIdempotencyTableSql); });
  if (!table) co_return Out(Err(storage("failed to create idempotency table: ", table.error())));
  auto index = co_await pool->run([](sql::Connection& c) { return exec_one(c, kIdempotencyIndexSql); });
  if (!index) co_return Out(Err(storage("failed to create idempotency expires index: ", index.error())));
  // The constructor is private, so make_shared could not call it. The pool is moved only here,
  // after its last use above.
  co_return Out(std::shared_ptr<PostgresIdempotencyStore>(new PostgresIdempotencyStore(std::move(pool), clock, pg)));
}

auto PostgresIdempotencyStore::get(std::string key)
    -> boost::asio::awaitable<Result<std::optional<ValueMap>, IdempotencyStoreError>> {
  // Read before a connection is requested, so expiry is judged at the moment of the call, however
  // long the query then takes.
  const std::string now = core::now_utc_timestamp(clock_);
  const std::string_view text = kGet.pick(is_postgres_);
  // Capturing by reference works because this coroutine stays suspended in co_await, keeping key,
  // now and text alive until the callback is done.
  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<std::optional<std::string>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, key));
    QV_TRY(stmt.bind_text(2, now));
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    // An absent key and an expired row look the same here: both are a miss, not an error.
    if (!has_row) return std::optional<std::string>();
    // Columns count from 0, while the parameters bound above count from 1. The text is copied
    // before reset gives up the row.
    std::string result(stmt.row().text(0));
    QV_TRY(stmt.reset());
    return std::optional<std::string>(std::move(result));
  });
  if (!fetched) co_return Err(storage("idempotency get failed: ", fetched.error()));
  if (!*fetched) co_return std::optional<ValueMap>();
  // Parsed outside the callback, so bad JSON is reported as Serialization and not mixed up with a
  // database error.
  auto map = core::json::read_map(**fetched);
  if (!map) co_return Err(IdempotencyStoreError::serialization(map.error().to_string()));
  co_return std::optional<ValueMap>(std::move(map).value());
}

auto PostgresIdempotencyStore::put(std::string key, std::string node_id, std::string workflow_hash,
                                   ValueMap outputs, std::uint64_t ttl_secs)
    -> boost::asio::awaitable<Result<void, IdempotencyStoreError>> {
  const std::string created_at = core::now_utc_timestamp(clock_);
  // With a ttl of 60, a put at 12:00:00 expires at 12:01:00: get still hits at 12:01:00, and from
  // 12:01:01 it misses and cleanup_expired may delete the row.
  const std::string expires_at = core::expiry_timestamp(clock_, ttl_secs);
  const std::string result = core::json::write(outputs);
  const std::string_view text = kPut.pick(is_postgres_);
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, key));
    QV_TRY(stmt.bind_text(2, node_id));
    QV_TRY(stmt.bind_text(3, workflow_hash));
    QV_TRY(stmt.bind_text(4, result));
    QV_TRY(stmt.bind_text(5, created_at));
    QV_TRY(stmt.bind_text(6, expires_at));
    // The count is used only to tell success from failure; put reports nothing about whether a row
    // was new or overwritten.
    return stmt.run();
  });
  if (!ran) co_return Err(storage("idempotency put failed: ", ran.error()));
  co_return Result<void, IdempotencyStoreError>{};
}

auto PostgresIdempotencyStore::cleanup_expired()
    -> boost::asio::awaitable<Result<std::uint64_t, IdempotencyStoreError>> {
  const std::string now = core::now_utc_timestamp(clock_);
  const std::string_view text = kGc.pick(is_postgres_);
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, now));
    // This count becomes the result of cleanup_expired.
    return stmt.run();
  });
  if (!ran) co_return Err(storage("idempotency gc failed: ", ran.error()));
  co_return *ran;
}

}  // namespace quorvel::stores
