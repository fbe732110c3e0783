// PostgresCheckpointStore: checkpoints as rows of the shared table
// `_quorvel_checkpoints`, on whichever database the pool reaches
// (PostgreSQL or SQLite), with the same statement texts for both.
//
// A row keeps the checkpoint's JSON in `data` (the only column read back)
// beside the columns used to select and order: run_id, workflow_hash and
// created_at are set by the first save of a checkpoint id and kept by later
// ones; data, current_level, is_complete and updated_at follow every save.
// load_latest orders by current_level, then created_at, then updated_at;
// list_incomplete gives newest created_at first.
//
// The table must exist: run ensure_schema (stores/sql_support/infra_schema.hpp) on
// the pool first. Database failures are Storage "<operation> failed: <text>"
// with the driver's text redacted (no row value) and URLs masked (no
// credential); a row whose data is not text is Storage "column read failed:
// <text>"; JSON that does not read is Serialization.
//
// Thread safety: every operation may run concurrently; each takes its own
// pooled connection for its one statement, off the caller's io_context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store_api/checkpoint_store.hpp"

namespace quorvel::common::async {
class Clock;
}
namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::stores {

class PostgresCheckpointStore final : public core::CheckpointStore {
 public:
  // Runs no statement. `clock` gives updated_at and gc's "now"; it must
  // outlive the store.
  explicit PostgresCheckpointStore(std::shared_ptr<common::sql::Pool> pool);
  PostgresCheckpointStore(std::shared_ptr<common::sql::Pool> pool, const common::async::Clock& clock);
  ~PostgresCheckpointStore() override;

  Task<std::string> save(core::WorkflowCheckpoint checkpoint) override;
  // Writes the text assembled from the checkpoint's kept pieces.
  Task<std::string> save_shared(core::SharedCheckpoint checkpoint) override;
  Task<std::optional<core::WorkflowCheckpoint>> load(std::string checkpoint_id) override;
  Task<std::optional<core::WorkflowCheckpoint>> load_latest(std::string run_id) override;
  Task<std::vector<core::WorkflowCheckpoint>> list_incomplete() override;
  Task<void> delete_checkpoint(std::string checkpoint_id) override;
  Task<std::uint64_t> delete_run(std::string run_id) override;
  Task<std::uint64_t> gc(std::uint64_t max_age_secs) override;

 private:
  struct SavedRow;
  Task<std::string> save_row(SavedRow row);
  Task<std::optional<core::WorkflowCheckpoint>> load_one(std::string operation, std::string sql, std::string key);
  Task<std::uint64_t> delete_where(std::string operation, std::string sql, std::string key);

  std::shared_ptr<common::sql::Pool> pool_;
  const common::async::Clock& clock_;
};

}  // namespace quorvel::stores
