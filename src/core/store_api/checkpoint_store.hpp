// CheckpointStore: where workflow checkpoints are kept.
//
// Implementations: in memory, the local SQLite checkpoint file, and a SQL
// database. Every operation takes its arguments by value, so the caller may
// drop them as soon as the call returns its awaitable, and reports failure as
// a StoreError. Records come back decoded from their JSON form.
//
// Thread safety: a store is shared between tasks; every operation may be
// called concurrently from several of them.
//
// The store interfaces live in core because the runtime calls them and core
// must not depend on the stores; nothing in store_api includes a runtime or
// SQL-driver header.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/store_api/checkpoint.hpp"
#include "core/store_api/store_error.hpp"

namespace quorvel::core {

class CheckpointStore {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, StoreError>>;

  virtual ~CheckpointStore() = default;

  // Stores `checkpoint` under its checkpoint_id, replacing a checkpoint with
  // the same id; gives that id.
  virtual Task<std::string> save(WorkflowCheckpoint checkpoint) = 0;
  // Stores a checkpoint a run took as save would store to_checkpoint() of
  // it. Stores that can keep it shared or write its text from the kept
  // pieces do; this default saves the plain form.
  virtual Task<std::string> save_shared(SharedCheckpoint checkpoint);
  // The checkpoint with this id, or nullopt.
  virtual Task<std::optional<WorkflowCheckpoint>> load(std::string checkpoint_id) = 0;
  // The run's checkpoint with the greatest created_at, or nullopt when the
  // run has none. Of checkpoints created in the same second, the one saved
  // last wins.
  virtual Task<std::optional<WorkflowCheckpoint>> load_latest(std::string run_id) = 0;
  // Every checkpoint that still has pending nodes, newest created_at first
  // (the one saved last first within a second).
  virtual Task<std::vector<WorkflowCheckpoint>> list_incomplete() = 0;
  // Deletes the checkpoint with this id; deleting an absent id succeeds.
  virtual Task<void> delete_checkpoint(std::string checkpoint_id) = 0;
  // Deletes every checkpoint of the run; gives how many there were.
  virtual Task<std::uint64_t> delete_run(std::string run_id) = 0;
  // Deletes the checkpoints created more than `max_age_secs` seconds before
  // now (created_at older than now minus the age, to the second); gives how
  // many.
  virtual Task<std::uint64_t> gc(std::uint64_t max_age_secs) = 0;
};

}  // namespace quorvel::core
