/*
 * Stores checkpoints as SQL rows, turning each operation into one statement run through the pool.
 * Both save paths encode the checkpoint first, flatten it into a SavedRow and meet in save_row.
 * The reads copy the data column out while they hold the connection and decode the JSON only after
 * the pool call has returned, which keeps database errors apart from decoding errors. The deletes,
 * gc included, share delete_where. Texts with ? placeholders must pass through
 * to_numbered_placeholders before they are prepared.
 */
#include "stores/checkpoint/postgres_checkpoint_store.hpp"

#include <utility>

#include "common/async/clock.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"
#include "stores/checkpoint/gc_cutoff.hpp"
#include "stores/sql_support/sql_store_support.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::StoreError;
using core::WorkflowCheckpoint;

namespace {

// The placeholders are bound by position in save_row, so the column list and the bind calls must
// change together. Saving id "a" at level 2 and again at level 3 leaves one row with level 3 and
// the first save's created_at.
constexpr std::string_view kUpsert =
    "INSERT INTO _quorvel_checkpoints (checkpoint_id, run_id, workflow_hash, data, current_level, is_complete, "
    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(checkpoint_id) DO UPDATE SET data = "
    "excluded.data, current_level = excluded.current_level, is_complete = excluded.is_complete, updated_at = "
    "excluded.updated_at";
constexpr std::string_view kSelectById = "SELECT data FROM _quorvel_checkpoints WHERE checkpoint_id = ?";
// The level outranks the time: a row at level 5 is chosen over a row at level 3 that was created
// later. The timestamps only decide between rows of the same level.
constexpr std::string_view kSelectLatest =
    "SELECT data FROM _quorvel_checkpoints WHERE run_id = ? ORDER BY current_level DESC, created_at DESC, "
    "updated_at DESC LIMIT 1";
// Filters on the flag written by save_row, so finished checkpoints are neither fetched nor
// decoded.
constexpr std::string_view kSelectIncomplete =
    "SELECT data FROM _quorvel_checkpoints WHERE is_complete = 0 ORDER BY created_at DESC";
constexpr std::string_view kDeleteById = "DELETE FROM _quorvel_checkpoints WHERE checkpoint_id = ?";
constexpr std::string_view kDeleteRun = "DELETE FROM _quorvel_checkpoints WHERE run_id = ?";
// Age counts from created_at, which a repeated save of the same id leaves alone, so saving again
// does not make a row younger here. The comparison is strict: a row created exactly at the cutoff
// stays.
constexpr std::string_view kDeleteOlder = "DELETE FROM _quorvel_checkpoints WHERE created_at < ?";

StoreError failed(std::string_view operation, const sql::SqlError& error) {
  return StoreError::storage(sql_support::failure_text(operation, error));
}

// A fetched `data` value: its text, or why it could not be read.
struct DataColumn {
  // An owned copy, because it is decoded after the statement that produced the row is gone. Empty
  // when read_error is set.
  std::string text;
  std::optional<std::string> read_error;
};

// Reports an unreadable column inside the returned value and not as a SqlError, so that decode can
// word it as a column failure and not as a failed operation. The size is checked first because
// name(0) and type(0) need a column to look at.
DataColumn read_data(const sql::Row& row) {
  if (row.size() < 1 || row.name(0) != "data") return {{}, std::string("no column found for name: data")};
  switch (row.type(0)) {
    case sql::ColumnType::Text: return {std::string(row.text(0)), std::nullopt};
    case sql::ColumnType::Null: return {{}, std::string("unexpected null; try decoding as an `Option`")};
    default: return {{}, std::string("mismatched types; the column data is not TEXT")};
  }
}

// A column that could not be read ends as a Storage error before any parsing; text that was read
// but does not parse ends as Serialization.
Result<WorkflowCheckpoint, StoreError> decode(const DataColumn& column) {
  if (column.read_error) return Err(StoreError::storage("column read failed: " + *column.read_error));
  auto cp = WorkflowCheckpoint::decode(column.text);
  if (!cp) return Err(StoreError::serialization(cp.error().to_string()));
  return std::move(cp).value();
}

}  // namespace

PostgresCheckpointStore::PostgresCheckpointStore(std::shared_ptr<sql::Pool> pool)
    : PostgresCheckpointStore(std::move(pool), common::async::system_clock()) {}

PostgresCheckpointStore::PostgresCheckpointStore(std::shared_ptr<sql::Pool> pool, const common::async::Clock& clock)
    : pool_(std::move(pool)), clock_(clock) {}

PostgresCheckpointStore::~PostgresCheckpointStore() = default;

// What one save writes; `data` is the checkpoint's JSON text.
struct PostgresCheckpointStore::SavedRow {
  std::string checkpoint_id;
  std::string run_id;
  std::string workflow_hash;
  std::string data;
  std::uint64_t current_level = 0;
  // True when no node is pending; stored as 1 or 0.
  bool complete = false;
  std::string created_at;

  // Serves the plain and the shared checkpoint alike, as long as both use these field names and
  // their text fields convert to string_view. `data` and `complete` are passed in because the
  // caller has already worked them out.
  template <class Cp>
  static SavedRow of(const Cp& checkpoint, std::string data, bool complete) {
    auto text = [](std::string_view v) { return std::string(v); };
    // Filled by position in the order the fields are declared. Several neighbours are strings, so
    // swapping two of them would still compile and write values to the wrong columns.
    return {text(checkpoint.checkpoint_id), text(checkpoint.run_id), text(checkpoint.workflow_hash),
            std::move(data), checkpoint.current_level, complete, text(checkpoint.created_at)};
  }
};

auto PostgresCheckpointStore::save(WorkflowCheckpoint checkpoint) -> Task<std::string> {
  std::string data = checkpoint.encode();
  // Completeness is derived, not stored in the checkpoint: two pending nodes give false, an empty
  // list gives true.
  const bool complete = checkpoint.pending_node_ids.empty();
  co_return co_await save_row(SavedRow::of(checkpoint, std::move(data), complete));
}

auto PostgresCheckpointStore::save_shared(core::SharedCheckpoint checkpoint) -> Task<std::string> {
  std::string data = checkpoint.encode();
  const bool complete = checkpoint.pending_node_ids.empty();
  co_return co_await save_row(SavedRow::of(checkpoint, std::move(data), complete));
}

// Takes the row by value so that it lives in this coroutine's frame while the pool works; the bind
// callback refers to it there.
auto PostgresCheckpointStore::save_row(SavedRow row) -> Task<std::string> {
  const std::string updated_at = core::now_utc_timestamp(clock_);
  const std::string text = sql::to_numbered_placeholders(kUpsert);
  auto ran = co_await pool_->statement(
      std::string(text),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        QV_TRY(stmt.bind_text(1, row.checkpoint_id));
        QV_TRY(stmt.bind_text(2, row.run_id));
        QV_TRY(stmt.bind_text(3, row.workflow_hash));
        QV_TRY(stmt.bind_text(4, row.data));
        // Levels beyond i64 cannot come from a real run; they wrap like a cast.
        QV_TRY(stmt.bind_int64(5, static_cast<std::int64_t>(row.current_level)));
        // Must stay 0 for unfinished checkpoints, since kSelectIncomplete looks for is_complete =
        // 0.
        QV_TRY(stmt.bind_int64(6, row.complete ? 1 : 0));
        QV_TRY(stmt.bind_text(7, row.created_at));
        QV_TRY(stmt.bind_text(8, updated_at));
        return {};
      },
      [&](sql::Statement& stmt) -> Result<std::uint64_t, sql::SqlError> {
        return stmt.run();
      });
  if (!ran) co_return Err(failed("save", ran.error()));
  // The id may be moved out only here, after the statement has finished reading `row`.
  co_return std::move(row.checkpoint_id);
}

// Has three outcomes: an error, an empty optional when no row matches, or the decoded checkpoint.
// `operation` only names the failing call in the error text.
auto PostgresCheckpointStore::load_one(std::string operation, std::string text, std::string key)
    -> Task<std::optional<WorkflowCheckpoint>> {
  auto fetched = co_await pool_->statement(
      std::string(text),
      [&](sql::Statement& stmt) -> Result<void, sql::SqlError> {
        QV_TRY(stmt.bind_text(1, key));
        return {};
      },
      [&](sql::Statement& stmt) -> Result<std::optional<DataColumn>, sql::SqlError> {
        QV_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return std::optional<DataColumn>();
        // The value is copied before the reset, which ends the statement's hold on the current
        // row. Only one row is wanted, so the statement is not stepped to its end.
        DataColumn column = read_data(stmt.row());
        QV_TRY(stmt.reset());
        return std::optional<DataColumn>(std::move(column));
      });
  if (!fetched) co_return Err(failed(operation, fetched.error()));
  // The outer Result says whether the query ran, the inner optional whether it found a row.
  if (!*fetched) co_return std::optional<WorkflowCheckpoint>();
  auto cp = decode(**fetched);
  if (!cp) co_return Err(std::move(cp).error());
  co_return std::optional<WorkflowCheckpoint>(std::move(cp).value());
}

auto PostgresCheckpointStore::load(std::string checkpoint_id) -> Task<std::optional<WorkflowCheckpoint>> {
  co_return co_await load_one("load", sql::to_numbered_placeholders(kSelectById), std::move(checkpoint_id));
}

auto PostgresCheckpointStore::load_latest(std::string run_id) -> Task<std::optional<WorkflowCheckpoint>> {
  co_return co_await load_one("load_latest", sql::to_numbered_placeholders(kSelectLatest), std::move(run_id));
}

auto PostgresCheckpointStore::list_incomplete() -> Task<std::vector<WorkflowCheckpoint>> {
  // Collects the raw columns on the connection and leaves the JSON work until the connection is no
  // longer needed.
  auto fetched = co_await pool_->run([](sql::Connection& c) -> Result<std::vector<DataColumn>, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(kSelectIncomplete));
    std::vector<DataColumn> rows;
    for (;;) {
      QV_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) return rows;
      rows.push_back(read_data(stmt.row()));
    }
  });
  if (!fetched) co_return Err(failed("list_incomplete", fetched.error()));
  std::vector<WorkflowCheckpoint> out;
  out.reserve(fetched->size());
  for (const DataColumn& column : *fetched) {
    auto cp = decode(column);
    // One undecodable row fails the whole listing; no partial list is returned.
    if (!cp) co_return Err(std::move(cp).error());
    out.push_back(std::move(cp).value());
  }
  co_return out;
}

// Expects a statement with exactly one text placeholder and returns the count that run() reports.
// The callback refers to `text` and `key` in this frame, which stays alive until the pool call
// completes.
auto PostgresCheckpointStore::delete_where(std::string operation, std::string text, std::string key)
    -> Task<std::uint64_t> {
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, key));
    return stmt.run();
  });
  if (!ran) co_return Err(failed(operation, ran.error()));
  co_return *ran;
}

auto PostgresCheckpointStore::delete_checkpoint(std::string checkpoint_id) -> Task<void> {
  // The count is dropped, so deleting an id that matches no row succeeds as well.
  auto ran = co_await delete_where("delete", sql::to_numbered_placeholders(kDeleteById), std::move(checkpoint_id));
  if (!ran) co_return Err(std::move(ran).error());
  co_return Result<void, StoreError>();
}

auto PostgresCheckpointStore::delete_run(std::string run_id) -> Task<std::uint64_t> {
  co_return co_await delete_where("delete_run", sql::to_numbered_placeholders(kDeleteRun), std::move(run_id));
}

// The cutoff is a timestamp text computed from the store's clock before the statement is handed to
// the pool.
auto PostgresCheckpointStore::gc(std::uint64_t max_age_secs) -> Task<std::uint64_t> {
  co_return co_await delete_where("gc", sql::to_numbered_placeholders(kDeleteOlder),
                                  detail::gc_cutoff(clock_, max_age_secs));
}

}  // namespace quorvel::stores
