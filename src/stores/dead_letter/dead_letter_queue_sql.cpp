/*
 * Holds dead letter entries in the table _quorvel_dlq as a queue ordered by created_at, the time
 * at which push stored them. push compares the row count with the capacity and then inserts; peek
 * reads the oldest entries and leaves them in place. pop and remove both run through take, which
 * deletes a row and reads it back in one transaction. An entry that cannot be decoded is therefore
 * reported to the caller without being lost from the table.
 */
#include "stores/dead_letter/dead_letter_queue_sql.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/async/clock.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "common/uuid.hpp"
#include "core/store_api/records.hpp"
#include "core/value/json.hpp"
#include "stores/sql_support/sql_store_support.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::DeadLetterEntry;
using core::DlqError;

namespace {

constexpr std::string_view kCount = "SELECT COUNT(*) FROM _quorvel_dlq";
// created_at is separate from failed_at: the first is stamped by push and sets the queue order,
// the second comes with the entry.
constexpr std::string_view kInsert =
    "INSERT INTO _quorvel_dlq (id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at, "
    "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Leaves out created_at, which serves only for ordering and is not handed to from_row.
constexpr std::string_view kPeek =
    "SELECT id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at FROM _quorvel_dlq "
    "ORDER BY created_at ASC LIMIT ?";
// SQLite has one writer at a time, so the delete itself picks the row.
constexpr sql_support::DialectStatement kPop = {
    "DELETE FROM _quorvel_dlq WHERE id = (SELECT id FROM _quorvel_dlq ORDER BY created_at ASC LIMIT 1) "
    "RETURNING id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at",
    "DELETE FROM _quorvel_dlq WHERE id = (SELECT id FROM _quorvel_dlq ORDER BY created_at ASC LIMIT 1 FOR UPDATE "
    "SKIP LOCKED) RETURNING id, run_id, workflow_hash, error, inputs, partial_results, retry_count, failed_at"};
// RETURNING hands back the deleted row, so no separate read is needed that another consumer could
// get in front of.
constexpr std::string_view kRemove =
    "DELETE FROM _quorvel_dlq WHERE id = ? RETURNING id, run_id, workflow_hash, error, inputs, partial_results, "
    "retry_count, failed_at";

DlqError failed(std::string_view step, const sql::SqlError& error) {
  return DlqError::other(sql_support::failure_text(step, error));
}

// Runs on a connection the caller already holds, so that len and push can share it.
Result<std::uint64_t, sql::SqlError> count_rows(sql::Connection& c) {
  QV_TRY_ASSIGN(auto stmt, c.prepare(kCount));
  QV_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::uint64_t{0};
  const std::int64_t n = stmt.row().int64(0);
  QV_TRY(stmt.reset());
  // Negative values are raised to 0 before the cast; -1 cast directly would become
  // 18446744073709551615 and make the queue look full.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
}

}  // namespace

PostgresDlq::PostgresDlq(std::shared_ptr<sql::Pool> pool, std::size_t capacity)
    : PostgresDlq(std::move(pool), capacity, common::async::system_clock()) {}

// is_postgres_ is worked out from pool_ because the parameter has been moved from by then, so
// pool_ must be declared before it in the class. A null pool gives false and is not dereferenced
// here.
PostgresDlq::PostgresDlq(std::shared_ptr<sql::Pool> pool, std::size_t capacity, const common::async::Clock& clock)
    : pool_(std::move(pool)),
      capacity_(capacity),
      clock_(clock),
      is_postgres_(pool_ && pool_->backend() == sql::Backend::Postgres) {}

PostgresDlq::~PostgresDlq() = default;

boost::asio::awaitable<Result<std::size_t, DlqError>> PostgresDlq::len() {
  auto counted = co_await pool_->run([](sql::Connection& c) { return count_rows(c); });
  if (!counted) co_return Err(failed("count", counted.error()));
  co_return static_cast<std::size_t>(*counted);
}

boost::asio::awaitable<Result<bool, DlqError>> PostgresDlq::is_empty() {
  auto n = co_await len();
  if (!n) co_return Err(std::move(n).error());
  co_return *n == 0;
}

boost::asio::awaitable<Result<void, DlqError>> PostgresDlq::push(DeadLetterEntry entry) {
  auto counted = co_await pool_->run([](sql::Connection& c) { return count_rows(c); });
  if (!counted) co_return Err(failed("count", counted.error()));
  // With a capacity of 3, a third entry is accepted at a count of 2 and a fourth refused at a
  // count of 3. A capacity of 0 refuses every entry.
  if (*counted >= capacity_) co_return Err(DlqError::full(capacity_));

  // An id supplied by the caller is kept; only an empty one is replaced.
  if (entry.id.empty()) entry.id = common::uuid_v4();
  // Only the two structured fields are taken from the encoded row, where they must be present as
  // strings: find is dereferenced and std::get throws on another type. The remaining values are
  // bound straight from `entry`.
  const core::Row encoded = entry.to_row();
  const std::string inputs = std::get<std::string>(*encoded.find("inputs"));
  const std::string partial_results = std::get<std::string>(*encoded.find("partial_results"));
  const std::string created_at = core::now_utc_timestamp(clock_);
  const std::string text = sql::to_numbered_placeholders(kInsert);
  // The bind positions follow the column list of kInsert and must change with it.
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, entry.id));
    QV_TRY(stmt.bind_text(2, entry.run_id));
    QV_TRY(stmt.bind_text(3, entry.workflow_hash));
    QV_TRY(stmt.bind_text(4, entry.error));
    QV_TRY(stmt.bind_text(5, inputs));
    QV_TRY(stmt.bind_text(6, partial_results));
    QV_TRY(stmt.bind_int64(7, entry.retry_count));
    QV_TRY(stmt.bind_text(8, entry.failed_at));
    QV_TRY(stmt.bind_text(9, created_at));
    return stmt.run();
  });
  if (!ran) co_return Err(failed("insert", ran.error()));
  co_return Result<void, DlqError>();
}

boost::asio::awaitable<Result<std::vector<DeadLetterEntry>, DlqError>> PostgresDlq::peek(std::size_t limit) {
  const std::string text = sql::to_numbered_placeholders(kPeek);
  // LIMIT is bound as a signed 64-bit integer, so the unsigned limit is converted first.
  const std::int64_t bound = sql_support::bound_limit(limit);
  auto fetched = co_await pool_->run([&](sql::Connection& c) -> Result<std::vector<core::Row>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_int64(1, bound));
    std::vector<core::Row> rows;
    for (;;) {
      QV_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) return rows;
      // Copied into an independent row, because the next step replaces the statement's current
      // one.
      rows.push_back(sql_support::to_core_row(stmt.row()));
    }
  });
  if (!fetched) co_return Err(failed("peek", fetched.error()));
  std::vector<DeadLetterEntry> out;
  out.reserve(fetched->size());
  for (const auto& row : *fetched) {
    auto entry = DeadLetterEntry::from_row(row);
    // A single undecodable entry fails the whole peek, and the entries decoded before it are not
    // returned.
    if (!entry) co_return Err(std::move(entry).error());
    out.push_back(std::move(entry).value());
  }
  co_return out;
}

// Shared by pop and remove: runs a DELETE with RETURNING inside a transaction. An empty optional
// means that no row matched. `id` is bound only when given, so it must be present exactly when
// `text` has a placeholder.
boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::take(
    std::string operation, std::string text, std::optional<std::string> id) {
  // A row that does not decode is left queued: its delete is rolled back.
  std::optional<DlqError> undecodable;
  auto taken = co_await pool_->run([&](sql::Connection& c) {
    return c.transaction([&](sql::Connection& c) -> Result<std::optional<DeadLetterEntry>, sql::SqlError> {
      QV_TRY_ASSIGN(auto stmt, c.prepare(text));
      if (id) QV_TRY(stmt.bind_text(1, *id));
      QV_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) return std::optional<DeadLetterEntry>();
      // Decoded before the drain below, which moves the statement past this row. A decoding error
      // is held back until the drain is done.
      auto entry = DeadLetterEntry::from_row(sql_support::to_core_row(stmt.row()));
      // Drain the statement so SQLite finishes the delete before COMMIT.
      while (true) {
        QV_TRY_ASSIGN(bool more, stmt.step());
        if (!more) break;
      }
      if (!entry) {
        // The transaction callback can only return a SqlError, so the real cause is carried out
        // through the captured variable. The SqlError on the next line serves to force the
        // rollback, and its text does not reach the caller.
        undecodable = std::move(entry).error();
        return Err(sql::SqlError{0, "the taken row did not decode"});
      }
      return std::optional<DeadLetterEntry>(std::move(entry).value());
    });
  });
  // Must be tested before `taken`, which has failed as well in this case and would hide the
  // decoding error behind the rollback's text.
  if (undecodable) co_return Err(std::move(*undecodable));
  if (!taken) co_return Err(failed(operation, taken.error()));
  co_return std::move(taken).value();
}

boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::pop() {
  // Neither text of kPop has a placeholder, so no numbering is needed. With PostgreSQL, FOR UPDATE
  // SKIP LOCKED lets two consumers work side by side: while one holds the oldest row, the other
  // passes over it and takes the next.
  co_return co_await take("atomic pop", std::string(kPop.pick(is_postgres_)), std::nullopt);
}

boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> PostgresDlq::remove(std::string id) {
  // An id that is not queued gives an empty optional and no error.
  co_return co_await take("atomic remove", sql::to_numbered_placeholders(kRemove), std::move(id));
}

}  // namespace quorvel::stores
