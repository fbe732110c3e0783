// FailingCheckpointStore: a checkpoint store whose every operation fails with
// the same StoreError, for testing how callers handle store failures.
//
// Thread safety: every operation may be called concurrently.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store_api/checkpoint_store.hpp"

namespace quorvel::testing {

class FailingCheckpointStore final : public core::CheckpointStore {
 public:
  // Fails with Storage "checkpoint store unavailable" unless given an error.
  FailingCheckpointStore();
  explicit FailingCheckpointStore(core::StoreError error);

  Task<std::string> save(core::WorkflowCheckpoint checkpoint) override;
  Task<std::optional<core::WorkflowCheckpoint>> load(std::string checkpoint_id) override;
  Task<std::optional<core::WorkflowCheckpoint>> load_latest(std::string run_id) override;
  Task<std::vector<core::WorkflowCheckpoint>> list_incomplete() override;
  Task<void> delete_checkpoint(std::string checkpoint_id) override;
  Task<std::uint64_t> delete_run(std::string run_id) override;
  Task<std::uint64_t> gc(std::uint64_t max_age_secs) override;

  const core::StoreError& error() const noexcept { return error_; }
  // Operations called so far.
  std::uint64_t calls() const noexcept { return calls_.load(std::memory_order_relaxed); }

 private:
  core::StoreError fail() noexcept;

  core::StoreError error_;
  std::atomic<std::uint64_t> calls_{0};
};

}  // namespace quorvel::testing
