// InMemoryCheckpointStore: checkpoints kept in a map, for tests and
// single-process use. Nothing survives the store.
//
// Checkpoints are kept in their shared form (core::SharedCheckpoint): the
// checkpoints a run saves level after level hold that run's outputs once
// between them, and a plain checkpoint saved here shares its values. Reads
// give the plain form.
//
// Thread safety: every operation may be called concurrently; a mutex guards
// the map and is never held across a suspension.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store_api/checkpoint_store.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::stores {

class InMemoryCheckpointStore final : public core::CheckpointStore {
 public:
  // `clock` gives gc its "now"; it must outlive the store.
  InMemoryCheckpointStore();
  explicit InMemoryCheckpointStore(const common::async::Clock& clock);

  Task<std::string> save(core::WorkflowCheckpoint checkpoint) override;
  Task<std::string> save_shared(core::SharedCheckpoint checkpoint) override;
  Task<std::optional<core::WorkflowCheckpoint>> load(std::string checkpoint_id) override;
  Task<std::optional<core::WorkflowCheckpoint>> load_latest(std::string run_id) override;
  Task<std::vector<core::WorkflowCheckpoint>> list_incomplete() override;
  Task<void> delete_checkpoint(std::string checkpoint_id) override;
  Task<std::uint64_t> delete_run(std::string run_id) override;
  Task<std::uint64_t> gc(std::uint64_t max_age_secs) override;

  // Number of checkpoints held.
  std::size_t size() const;

 private:
  struct Entry {
    core::SharedCheckpoint checkpoint;
    std::uint64_t seq;  // save order; breaks created_at ties
  };

  std::string keep(core::SharedCheckpoint checkpoint);

  const common::async::Clock& clock_;
  mutable std::mutex mu_;
  // Looked up by any text; keyed by the entry's own id text.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
  };
  struct IdEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };
  std::unordered_map<core::SharedText, Entry, IdHash, IdEqual> entries_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace quorvel::stores
