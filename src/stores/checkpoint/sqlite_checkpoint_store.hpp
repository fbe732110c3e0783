// SqliteCheckpointStore: the local checkpoint file, one SQLite database with
// the table workflow_checkpoints (checkpoint_id, run_id, data = the
// checkpoint's JSON bytes, created_at).
//
// The file and its -wal / -shm side files are readable and writable by the
// owner only (0600), as for every SQLite database the SQL layer opens.
//
// Thread safety: every operation may be called concurrently; they run one at
// a time under the store's connection mutex. Each runs its SQLite calls
// synchronously on the calling thread; they are short single-row or
// single-statement operations.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "core/store_api/checkpoint_store.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::stores {

class SqliteCheckpointStore final : public core::CheckpointStore {
 public:
  // Opens or creates the database at `path` (a file path, ":memory:" or a
  // "file:" URI), switches it to WAL and creates the table and its indexes
  // when missing; existing rows are kept. Errors:
  //   "failed to open SQLite database: <cause>"  (also for a path with a NUL byte)
  //   "failed to set WAL mode: <cause>"
  //   "failed to create checkpoint table: <cause>"
  // `clock` gives gc its "now"; it must outlive the store.
  static Result<std::unique_ptr<SqliteCheckpointStore>, std::string> open(std::string_view path);
  static Result<std::unique_ptr<SqliteCheckpointStore>, std::string> open(std::string_view path,
                                                                          const common::async::Clock& clock);

  // Database failures are Storage "<step> failed: <SQLite's text>": "insert"
  // (save), "prepare", "query" and "row read" (the reads), "column read"
  // (a data value that is not a blob), "delete", "delete_run", "gc delete".
  // A row whose JSON does not read is Serialization with the reader's text.
  Task<std::string> save(core::WorkflowCheckpoint checkpoint) override;
  // Writes the text assembled from the checkpoint's kept pieces.
  Task<std::string> save_shared(core::SharedCheckpoint checkpoint) override;
  Task<std::optional<core::WorkflowCheckpoint>> load(std::string checkpoint_id) override;
  Task<std::optional<core::WorkflowCheckpoint>> load_latest(std::string run_id) override;
  Task<std::vector<core::WorkflowCheckpoint>> list_incomplete() override;
  Task<void> delete_checkpoint(std::string checkpoint_id) override;
  Task<std::uint64_t> delete_run(std::string run_id) override;
  Task<std::uint64_t> gc(std::uint64_t max_age_secs) override;

  // Storage "lock poisoned: <cause>": the store's mutex could not be taken.
  static core::StoreError lock_poisoned(std::string_view cause);

 private:
  SqliteCheckpointStore(common::sql::Connection conn, const common::async::Clock& clock);

  // Each runs with the connection mutex held.
  // Writes `data`, the JSON text of the checkpoint with these fields.
  Result<std::string, core::StoreError> save_locked(std::string_view checkpoint_id, std::string_view run_id,
                                                    std::string_view data, std::string_view created_at);
  Result<std::optional<core::WorkflowCheckpoint>, core::StoreError> load_one_locked(std::string_view sql,
                                                                                    std::string_view key);
  Result<std::vector<core::WorkflowCheckpoint>, core::StoreError> list_incomplete_locked();
  Result<std::uint64_t, core::StoreError> delete_locked(std::string_view operation, std::string_view sql,
                                                        std::string_view key);

  template <class F>
  auto with_connection(F&& f) -> decltype(f());

  std::mutex mu_;
  common::sql::Connection conn_;
  const common::async::Clock& clock_;
};

}  // namespace quorvel::stores
