/*
 * Stores execution records as rows of `_quorvel_executions`, through SQL written with `?` marks
 * that are renumbered before use. Each method builds its text first, then passes the pool a
 * callback that prepares, binds and steps on one connection. SQL failures become storage errors
 * naming the operation, while a row that does not decode returns the decoder's own error. record
 * inserts or updates by run_id, get and remove address one run, and search and list_recent return
 * the latest started first.
 */
#include "stores/execution/execution_store_sql.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "common/async/clock.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"
#include "stores/sql_support/sql_store_support.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::ExecutionQuery;
using core::ExecutionRecord;
using core::StoreError;

namespace {

// Shared by the three reads. It ends without a space, so every clause appended to it must bring
// its own. created_at is written by record but not read back here.
constexpr std::string_view kColumns =
    "SELECT run_id, workflow_hash, status, started_at, completed_at, duration_us, node_count, error, metadata "
    "FROM _quorvel_executions";
// A second record for the same run_id changes only the five columns in the SET list.
// workflow_hash, started_at, node_count and created_at keep the values of the first insert, even
// if the new record differs.
constexpr std::string_view kUpsert =
    "INSERT INTO _quorvel_executions (run_id, workflow_hash, status, started_at, completed_at, duration_us, "
    "node_count, error, metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(run_id) DO UPDATE "
    "SET status = excluded.status, completed_at = excluded.completed_at, duration_us = excluded.duration_us, "
    "error = excluded.error, metadata = excluded.metadata";
constexpr std::string_view kDelete = "DELETE FROM _quorvel_executions WHERE run_id = ?";

StoreError failed(std::string_view operation, const sql::SqlError& error) {
  return StoreError::storage(sql_support::failure_text(operation, error));
}

// Rows read by one statement: the kept records, or the first decoding error.
struct Decoded {
  std::vector<ExecutionRecord> records;
  // The pool callback can only fail with a SqlError, so a decoding error travels out inside a
  // successful result.
  std::optional<StoreError> error;
};

}  // namespace

PostgresExecutionStore::PostgresExecutionStore(std::shared_ptr<sql::Pool> pool)
    : PostgresExecutionStore(std::move(pool), common::async::system_clock()) {}

PostgresExecutionStore::PostgresExecutionStore(std::shared_ptr<sql::Pool> pool, const common::async::Clock& clock)
    : pool_(std::move(pool)), clock_(clock) {}

PostgresExecutionStore::~PostgresExecutionStore() = default;

boost::asio::awaitable<Result<void, StoreError>> PostgresExecutionStore::record(ExecutionRecord record) {
  // These locals live in the coroutine frame, which stays in place across the co_await, so the
  // callback can capture them by reference.
  const std::string metadata = core::metadata_to_json(record.metadata);
  const std::string created_at = core::now_utc_timestamp(clock_);
  const std::string text = sql::to_numbered_placeholders(kUpsert);
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    // The bind positions follow the column list of kUpsert; reordering one means reordering the
    // other.
    QV_TRY(stmt.bind_text(1, record.run_id));
    QV_TRY(stmt.bind_text(2, record.workflow_hash));
    QV_TRY(stmt.bind_text(3, core::to_string(record.status)));
    QV_TRY(stmt.bind_text(4, record.started_at));
    // Absent optionals are bound as NULL, so recording a run again without completed_at clears the
    // stored value.
    QV_TRY(record.completed_at ? stmt.bind_text(5, *record.completed_at) : stmt.bind_null(5));
    QV_TRY(record.duration_us ? stmt.bind_int64(6, *record.duration_us) : stmt.bind_null(6));
    QV_TRY(stmt.bind_int64(7, record.node_count));
    QV_TRY(record.error ? stmt.bind_text(8, *record.error) : stmt.bind_null(8));
    QV_TRY(stmt.bind_text(9, metadata));
    QV_TRY(stmt.bind_text(10, created_at));
    return stmt.run();
  });
  if (!ran) co_return Err(failed("record", ran.error()));
  co_return Result<void, StoreError>();
}

boost::asio::awaitable<Result<std::optional<ExecutionRecord>, StoreError>> PostgresExecutionStore::get(
    std::string run_id) {
  const std::string text = sql::to_numbered_placeholders(std::string(kColumns) + " WHERE run_id = ?");
  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<std::optional<core::Row>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, run_id));
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    // An unknown run_id is a successful read with no record, not an error.
    if (!has_row) return std::optional<core::Row>();
    core::Row row = sql_support::to_core_row(stmt.row());
    // The row is copied out before this, since the statement was stepped only once and is reset
    // before it has reported its end.
    QV_TRY(stmt.reset());
    return std::optional<core::Row>(std::move(row));
  });
  if (!fetched) co_return Err(failed("get", fetched.error()));
  if (!*fetched) co_return std::optional<ExecutionRecord>();
  auto decoded = ExecutionRecord::from_row(**fetched);
  if (!decoded) co_return Err(std::move(decoded).error());
  co_return std::optional<ExecutionRecord>(std::move(decoded).value());
}

boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> PostgresExecutionStore::search(
    ExecutionQuery query) {
  // Conditions and params grow in step, one value for each `?`, so the bind loop can number them
  // by position. Values are always bound; only fixed text enters the SQL.
  std::vector<std::string> conditions;
  std::vector<std::string> params;
  if (query.status) {
    conditions.emplace_back("status = ?");
    params.emplace_back(core::to_string(*query.status));
  }
  if (query.since) {
    conditions.emplace_back("started_at >= ?");
    params.push_back(*query.since);
  }
  // since is inclusive and until exclusive, so a run starting exactly on the boundary of two
  // adjoining windows appears in only one of them.
  if (query.until) {
    conditions.emplace_back("started_at < ?");
    params.push_back(*query.until);
  }
  if (query.workflow_hash) {
    conditions.emplace_back("workflow_hash = ?");
    params.push_back(*query.workflow_hash);
  }
  // With status and until set this gives "WHERE status = ? AND started_at < ?"; with no filter it
  // stays empty and the query covers the whole table.
  std::string where;
  for (const auto& condition : conditions) {
    where += where.empty() ? "WHERE " : " AND ";
    where += condition;
  }
  const std::string text =
      sql::to_numbered_placeholders(std::string(kColumns) + " " + where + " ORDER BY started_at DESC LIMIT ?");
  // The metadata filter is not SQL, so with one the database gives every
  // row and the reader stops after `limit` matches.
  const std::int64_t db_limit =
      query.metadata.empty() ? sql_support::bound_limit(query.limit) : std::numeric_limits<std::int64_t>::max();

  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<Decoded, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    int index = 1;
    for (const auto& p : params) {
      QV_TRY(stmt.bind_text(index++, p));
    }
    // index is now one past the last filter: with two filters bound at 1 and 2, the limit goes to
    // 3.
    QV_TRY(stmt.bind_int64(index, db_limit));
    Decoded out;
    // Counts kept records, not rows read, so rows that fail the metadata filter do not use up the
    // limit. A limit of 0 never steps the statement and gives an empty list.
    while (out.records.size() < query.limit) {
      QV_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) return out;
      auto record = ExecutionRecord::from_row(sql_support::to_core_row(stmt.row()));
      if (!record) {
        out.error = std::move(record).error();
        // One undecodable row fails the whole search, so the records kept so far are dropped. Rows
        // after the point where the loop stops are never decoded.
        out.records.clear();
        break;
      }
      if (query.metadata_matches(record->metadata)) out.records.push_back(std::move(record).value());
    }
    // Reached when the loop ends before the rows run out, through a full limit or a decoding
    // error.
    QV_TRY(stmt.reset());
    return out;
  });
  if (!fetched) co_return Err(failed("search", fetched.error()));
  if (fetched->error) co_return Err(std::move(*fetched->error));
  co_return std::move(fetched->records);
}

boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> PostgresExecutionStore::list_recent(
    std::size_t limit) {
  const std::string text = sql::to_numbered_placeholders(std::string(kColumns) + " ORDER BY started_at DESC LIMIT ?");
  // Only copies raw rows while holding the connection; decoding waits until the callback has
  // returned.
  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<std::vector<core::Row>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_int64(1, sql_support::bound_limit(limit)));
    std::vector<core::Row> rows;
    for (;;) {
      QV_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) return rows;
      rows.push_back(sql_support::to_core_row(stmt.row()));
    }
  });
  if (!fetched) co_return Err(failed("list_recent", fetched.error()));
  std::vector<ExecutionRecord> out;
  out.reserve(fetched->size());
  for (const auto& row : *fetched) {
    auto record = ExecutionRecord::from_row(row);
    // As in search, a single bad row fails the call instead of being skipped.
    if (!record) co_return Err(std::move(record).error());
    out.push_back(std::move(record).value());
  }
  co_return out;
}

boost::asio::awaitable<Result<bool, StoreError>> PostgresExecutionStore::remove(std::string run_id) {
  const std::string text = sql::to_numbered_placeholders(kDelete);
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, run_id));
    return stmt.run();
  });
  if (!ran) co_return Err(failed("delete", ran.error()));
  // Deleting an unknown run_id succeeds with false; only a SQL failure is an error.
  co_return *ran > 0;
}

}  // namespace quorvel::stores
