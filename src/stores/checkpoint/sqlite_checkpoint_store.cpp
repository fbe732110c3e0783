/*
 * Keeps checkpoints in one SQLite database over a single connection shared by all callers. Each
 * public operation goes through with_connection, which takes the mutex and then calls one of the
 * _locked helpers; those use conn_ without locking it themselves. Encoding a checkpoint and
 * computing the gc cutoff happen before the mutex is taken, while fetched rows are decoded under
 * it. The table has no completeness column, so finding unfinished checkpoints means decoding every
 * row. A store is obtained only through open, which has prepared the journal mode and the schema
 * by the time it returns one.
 */
#include "stores/checkpoint/sqlite_checkpoint_store.hpp"

#include <system_error>
#include <utility>

#include "common/async/clock.hpp"
#include "stores/checkpoint/gc_cutoff.hpp"

namespace quorvel::stores {

using common::sql::Connection;
using common::sql::SqlError;
using common::sql::Statement;
using core::StoreError;
using core::WorkflowCheckpoint;

namespace {

// Executed at every open, so each statement has to be harmless when its object already exists. The
// run_id index serves load_latest and delete_run; the created_at index serves the listing order
// and gc.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS workflow_checkpoints (\n"
    "                checkpoint_id TEXT PRIMARY KEY,\n"
    "                run_id TEXT NOT NULL,\n"
    "                data BLOB NOT NULL,\n"
    "                created_at TEXT NOT NULL\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS idx_checkpoints_run_id\n"
    "                ON workflow_checkpoints(run_id);\n"
    "            CREATE INDEX IF NOT EXISTS idx_checkpoints_created_at\n"
    "                ON workflow_checkpoints(created_at);";
// Pins the exact length of the text: an edit that adds or drops even one space stops the build
// until this number is changed too.
static_assert(kSchema.size() == 457);

// REPLACE removes the old row with the same checkpoint_id and inserts a new one, so every column,
// created_at included, comes from the latest save.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kSelectById = "SELECT data FROM workflow_checkpoints WHERE checkpoint_id = ?1";
// rowid breaks created_at ties: a replaced row is re-inserted, so the later
// save always has the greater rowid.
constexpr std::string_view kSelectLatest =
    "SELECT data FROM workflow_checkpoints\n"
    "                     WHERE run_id = ?1\n"
    "                     ORDER BY created_at DESC, rowid DESC\n"
    "                     LIMIT 1";
// Selects finished checkpoints too; list_incomplete_locked drops them once they are decoded.
constexpr std::string_view kSelectAll =
    "SELECT data FROM workflow_checkpoints ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kDeleteById = "DELETE FROM workflow_checkpoints WHERE checkpoint_id = ?1";
constexpr std::string_view kDeleteRun = "DELETE FROM workflow_checkpoints WHERE run_id = ?1";
// Compares timestamps as text, which gives time order only while the cutoff and the stored values
// share one fixed layout; as plain text "9" sorts after "10". A row equal to the cutoff is kept.
constexpr std::string_view kDeleteOlder = "DELETE FROM workflow_checkpoints WHERE created_at < ?1";

StoreError failed(std::string_view prefix, const SqlError& e) {
  return StoreError::storage(std::string(prefix) + " failed: " + e.message);
}

// Column 0 of a fetched row as the checkpoint it holds; a value that is not
// a blob (text written by another program) does not read.
Result<WorkflowCheckpoint, StoreError> decode_row(const common::sql::Row& row) {
  // Checked before type(0) and blob(0), which need the column to exist.
  if (row.size() < 1) return Err(StoreError::storage("column read failed: column index out of range"));
  if (row.type(0) != common::sql::ColumnType::Blob) {
    return Err(StoreError::storage("column read failed: Invalid column type at index: 0, name: data"));
  }
  auto cp = WorkflowCheckpoint::decode(row.blob(0));
  if (!cp) return Err(StoreError::serialization(cp.error().to_string()));
  return std::move(cp).value();
}

}  // namespace

// Used by with_connection when locking throws, so that callers get an ordinary Storage error in
// place of an exception.
StoreError SqliteCheckpointStore::lock_poisoned(std::string_view cause) {
  return StoreError::storage("lock poisoned: " + std::string(cause));
}

Result<std::unique_ptr<SqliteCheckpointStore>, std::string> SqliteCheckpointStore::open(std::string_view path) {
  return open(path, common::async::system_clock());
}

Result<std::unique_ptr<SqliteCheckpointStore>, std::string> SqliteCheckpointStore::open(
    std::string_view path, const common::async::Clock& clock) {
  common::sql::SqliteOptions options;
  // Lets a path that starts with "file:" be read as a URI with its parameters.
  options.uri = true;
  options.serialized = false;  // the store's mutex serialises access
  auto conn = Connection::open_sqlite(path, options);
  if (!conn) return Err("failed to open SQLite database: " + conn.error().message);
  // The switch waits out another connection's lock as every statement does.
  if (auto wal = conn->exec("PRAGMA journal_mode=WAL;"); !wal) {
    return Err("failed to set WAL mode: " + wal.error().message);
  }
  if (auto schema = conn->exec(kSchema); !schema) {
    return Err("failed to create checkpoint table: " + schema.error().message);
  }
  // The constructor is private, so std::make_unique could not call it. The connection is handed
  // over only after every setup step has succeeded; on an earlier return it goes away with `conn`.
  return std::unique_ptr<SqliteCheckpointStore>(new SqliteCheckpointStore(std::move(conn).value(), clock));
}

SqliteCheckpointStore::SqliteCheckpointStore(Connection conn, const common::async::Clock& clock)
    : conn_(std::move(conn)), clock_(clock) {}

// Runs `f` with the mutex held and returns whatever `f` returns, which must be a Result that can
// carry a StoreError. `f` must not call another operation of the store, because std::mutex cannot
// be taken twice by one thread. It is a plain call and not a coroutine, so the lock is never held
// across a suspension.
template <class F>
auto SqliteCheckpointStore::with_connection(F&& f) -> decltype(f()) {
  // Locking is deferred so that it happens inside the try block. `f` runs outside that block: an
  // exception of its own is not reported as a poisoned lock.
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error& e) {
    return Err(lock_poisoned(e.what()));
  }
  return f();
}

Result<std::string, StoreError> SqliteCheckpointStore::save_locked(std::string_view checkpoint_id,
                                                                  std::string_view run_id, std::string_view data,
                                                                  std::string_view created_at) {
  auto insert_failed = [](const SqlError& e) { return failed("insert", e); };
  auto stmt = conn_.prepare(kInsert);
  if (!stmt) return Err(insert_failed(stmt.error()));
  // The braces evaluate all four binds, left to right, before the loop looks at any of them. If
  // the second fails, the third and fourth are still attempted, the second's error is returned and
  // the insert does not run. `data` must be bound as a blob, since decode_row refuses any other
  // column type.
  for (auto bound : {stmt->bind_text(1, checkpoint_id), stmt->bind_text(2, run_id), stmt->bind_blob(3, data),
                     stmt->bind_text(4, created_at)}) {
    if (!bound) return Err(insert_failed(bound.error()));
  }
  if (auto ran = stmt->run(); !ran) return Err(insert_failed(ran.error()));
  return std::string(checkpoint_id);
}

// Failures to prepare are labelled "prepare", those of binding and stepping "query". The statement
// is local, so it is destroyed before with_connection releases the mutex.
Result<std::optional<WorkflowCheckpoint>, StoreError> SqliteCheckpointStore::load_one_locked(std::string_view sql,
                                                                                             std::string_view key) {
  auto stmt = conn_.prepare(sql);
  if (!stmt) return Err(failed("prepare", stmt.error()));
  if (auto bound = stmt->bind_text(1, key); !bound) return Err(failed("query", bound.error()));
  auto has_row = stmt->step();
  if (!has_row) return Err(failed("query", has_row.error()));
  // No matching row is a normal result and not an error.
  if (!*has_row) return std::optional<WorkflowCheckpoint>();
  QV_TRY_ASSIGN(WorkflowCheckpoint cp, decode_row(stmt->row()));
  return std::optional<WorkflowCheckpoint>(std::move(cp));
}

Result<std::vector<WorkflowCheckpoint>, StoreError> SqliteCheckpointStore::list_incomplete_locked() {
  auto stmt = conn_.prepare(kSelectAll);
  if (!stmt) return Err(failed("prepare", stmt.error()));
  std::vector<WorkflowCheckpoint> out;
  // The first step starts the query and later ones continue it, which decides the label: a failure
  // on step 1 reads "query failed", one on step 3 "row read failed".
  for (bool first = true;; first = false) {
    auto has_row = stmt->step();
    if (!has_row) return Err(failed(first ? "query" : "row read", has_row.error()));
    if (!*has_row) return out;
    // Decoding comes before the filter, so an unreadable row ends the listing with an error even
    // if its checkpoint was finished.
    QV_TRY_ASSIGN(WorkflowCheckpoint cp, decode_row(stmt->row()));
    if (!cp.pending_node_ids.empty()) out.push_back(std::move(cp));
  }
}

// Unlike the reads, it uses the one label `operation` for preparing, binding and running. Returns
// the number of rows that run() reports.
Result<std::uint64_t, StoreError> SqliteCheckpointStore::delete_locked(std::string_view operation, std::string_view sql,
                                                                       std::string_view key) {
  auto stmt = conn_.prepare(sql);
  if (!stmt) return Err(failed(operation, stmt.error()));
  if (auto bound = stmt->bind_text(1, key); !bound) return Err(failed(operation, bound.error()));
  auto removed = stmt->run();
  if (!removed) return Err(failed(operation, removed.error()));
  return *removed;
}

// The text is written before the connection is taken, so concurrent savers
// encode side by side and hold the connection only for the statement.
auto SqliteCheckpointStore::save(WorkflowCheckpoint checkpoint) -> Task<std::string> {
  const std::string data = checkpoint.encode();
  // The lambda may capture by reference because with_connection calls it at once, while the
  // checkpoint and `data` are still alive in this frame.
  co_return with_connection(
      [&] { return save_locked(checkpoint.checkpoint_id, checkpoint.run_id, data, checkpoint.created_at); });
}

auto SqliteCheckpointStore::save_shared(core::SharedCheckpoint checkpoint) -> Task<std::string> {
  const std::string data = checkpoint.encode();
  co_return with_connection(
      [&] { return save_locked(checkpoint.checkpoint_id, checkpoint.run_id, data, checkpoint.created_at); });
}

auto SqliteCheckpointStore::load(std::string checkpoint_id) -> Task<std::optional<WorkflowCheckpoint>> {
  co_return with_connection([&] { return load_one_locked(kSelectById, checkpoint_id); });
}

auto SqliteCheckpointStore::load_latest(std::string run_id) -> Task<std::optional<WorkflowCheckpoint>> {
  co_return with_connection([&] { return load_one_locked(kSelectLatest, run_id); });
}

auto SqliteCheckpointStore::list_incomplete() -> Task<std::vector<WorkflowCheckpoint>> {
  co_return with_connection([&] { return list_incomplete_locked(); });
}

auto SqliteCheckpointStore::delete_checkpoint(std::string checkpoint_id) -> Task<void> {
  // The return type is spelled out because `return {}` gives the compiler nothing to deduce it
  // from. The count from delete_locked is discarded, so an unknown id is a success.
  co_return with_connection([&]() -> Result<void, StoreError> {
    QV_TRY(delete_locked("delete", kDeleteById, checkpoint_id));
    return {};
  });
}

auto SqliteCheckpointStore::delete_run(std::string run_id) -> Task<std::uint64_t> {
  co_return with_connection([&] { return delete_locked("delete_run", kDeleteRun, run_id); });
}

auto SqliteCheckpointStore::gc(std::uint64_t max_age_secs) -> Task<std::uint64_t> {
  // Fixed before the lock is requested, so time spent waiting for other operations does not move
  // the cutoff.
  const std::string cutoff = detail::gc_cutoff(clock_, max_age_secs);
  co_return with_connection([&] { return delete_locked("gc delete", kDeleteOlder, cutoff); });
}

}  // namespace quorvel::stores
