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

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS workflow_checkpoints ("
    " checkpoint_id TEXT PRIMARY KEY,"
    " run_id TEXT NOT NULL,"
    " data BLOB NOT NULL,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_run_id ON workflow_checkpoints(run_id);"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_created_at ON workflow_checkpoints(created_at);";

constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kSelectById = "SELECT data FROM workflow_checkpoints WHERE checkpoint_id = ?1";
// rowid breaks created_at ties: a replaced row is re-inserted, so the later
// save always has the greater rowid.
constexpr std::string_view kSelectLatest =
    "SELECT data FROM workflow_checkpoints WHERE run_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT 1";
constexpr std::string_view kSelectAll =
    "SELECT data FROM workflow_checkpoints ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kDeleteById = "DELETE FROM workflow_checkpoints WHERE checkpoint_id = ?1";
constexpr std::string_view kDeleteRun = "DELETE FROM workflow_checkpoints WHERE run_id = ?1";
constexpr std::string_view kDeleteOlder = "DELETE FROM workflow_checkpoints WHERE created_at < ?1";

StoreError storage(const SqlError& e) { return StoreError::storage(e.message); }

Result<WorkflowCheckpoint, StoreError> decode(std::string_view data) {
  auto cp = WorkflowCheckpoint::decode(data);
  if (!cp) return Err(StoreError::serialization(cp.error().to_string()));
  return std::move(cp).value();
}

// Prepares `sql` and binds `key` as its one text parameter.
Result<Statement, StoreError> prepare_keyed(Connection& conn, std::string_view sql, std::string_view key) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return Err(storage(stmt.error()));
  if (auto bound = stmt->bind_text(1, key); !bound) return Err(storage(bound.error()));
  return std::move(stmt).value();
}

}  // namespace

StoreError SqliteCheckpointStore::lock_poisoned(std::string_view cause) {
  return StoreError::storage("lock poisoned: " + std::string(cause));
}

Result<std::unique_ptr<SqliteCheckpointStore>, std::string> SqliteCheckpointStore::open(std::string_view path) {
  return open(path, common::async::system_clock());
}

Result<std::unique_ptr<SqliteCheckpointStore>, std::string> SqliteCheckpointStore::open(
    std::string_view path, const common::async::Clock& clock) {
  common::sql::SqliteOptions options;
  options.uri = true;
  options.serialized = false;  // the store's mutex serialises access
  options.owner_only = true;
  auto conn = Connection::open_sqlite(path, options);
  if (!conn) return Err("failed to open SQLite database: " + conn.error().message);
  if (auto wal = conn->exec("PRAGMA journal_mode=WAL;"); !wal) {
    return Err("failed to set WAL mode: " + wal.error().message);
  }
  if (auto schema = conn->exec(kSchema); !schema) {
    return Err("failed to create checkpoint table: " + schema.error().message);
  }
  // The file was created 0600; this also narrows a file that existed before
  // and side files left by an earlier process. Failure is not fatal.
  (void)conn->restrict_file_modes();
  return std::unique_ptr<SqliteCheckpointStore>(new SqliteCheckpointStore(std::move(conn).value(), clock));
}

SqliteCheckpointStore::SqliteCheckpointStore(Connection conn, const common::async::Clock& clock)
    : conn_(std::move(conn)), clock_(clock) {}

template <class F>
auto SqliteCheckpointStore::with_connection(F&& f) -> decltype(f()) {
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error& e) {
    return Err(lock_poisoned(e.what()));
  }
  return f();
}

Result<std::string, StoreError> SqliteCheckpointStore::save_locked(const WorkflowCheckpoint& checkpoint) {
  const std::string data = checkpoint.encode();
  auto insert_failed = [](const SqlError& e) { return StoreError::storage("insert failed: " + e.message); };
  auto stmt = conn_.prepare(kInsert);
  if (!stmt) return Err(insert_failed(stmt.error()));
  for (auto bound : {stmt->bind_text(1, checkpoint.checkpoint_id), stmt->bind_text(2, checkpoint.run_id),
                     stmt->bind_blob(3, data), stmt->bind_text(4, checkpoint.created_at)}) {
    if (!bound) return Err(insert_failed(bound.error()));
  }
  if (auto ran = stmt->run(); !ran) return Err(insert_failed(ran.error()));
  return checkpoint.checkpoint_id;
}

Result<std::optional<WorkflowCheckpoint>, StoreError> SqliteCheckpointStore::load_one_locked(std::string_view sql,
                                                                                             std::string_view key) {
  QV_TRY_ASSIGN(Statement stmt, prepare_keyed(conn_, sql, key));
  auto has_row = stmt.step();
  if (!has_row) return Err(storage(has_row.error()));
  if (!*has_row) return std::optional<WorkflowCheckpoint>();
  QV_TRY_ASSIGN(WorkflowCheckpoint cp, decode(stmt.row().blob(0)));
  return std::optional<WorkflowCheckpoint>(std::move(cp));
}

Result<std::vector<WorkflowCheckpoint>, StoreError> SqliteCheckpointStore::list_incomplete_locked() {
  auto stmt = conn_.prepare(kSelectAll);
  if (!stmt) return Err(storage(stmt.error()));
  std::vector<WorkflowCheckpoint> out;
  for (;;) {
    auto has_row = stmt->step();
    if (!has_row) return Err(storage(has_row.error()));
    if (!*has_row) return out;
    QV_TRY_ASSIGN(WorkflowCheckpoint cp, decode(stmt->row().blob(0)));
    if (!cp.pending_node_ids.empty()) out.push_back(std::move(cp));
  }
}

Result<std::uint64_t, StoreError> SqliteCheckpointStore::delete_locked(std::string_view sql, std::string_view key) {
  QV_TRY_ASSIGN(Statement stmt, prepare_keyed(conn_, sql, key));
  auto removed = stmt.run();
  if (!removed) return Err(storage(removed.error()));
  return *removed;
}

auto SqliteCheckpointStore::save(WorkflowCheckpoint checkpoint) -> Task<std::string> {
  co_return with_connection([&] { return save_locked(checkpoint); });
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
  co_return with_connection([&]() -> Result<void, StoreError> {
    QV_TRY(delete_locked(kDeleteById, checkpoint_id));
    return {};
  });
}

auto SqliteCheckpointStore::delete_run(std::string run_id) -> Task<std::uint64_t> {
  co_return with_connection([&] { return delete_locked(kDeleteRun, run_id); });
}

auto SqliteCheckpointStore::gc(std::uint64_t max_age_secs) -> Task<std::uint64_t> {
  const std::string cutoff = detail::gc_cutoff(clock_, max_age_secs);
  co_return with_connection([&] { return delete_locked(kDeleteOlder, cutoff); });
}

}  // namespace quorvel::stores
