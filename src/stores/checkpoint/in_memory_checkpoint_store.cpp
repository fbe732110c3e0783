/*
 * Keeps checkpoints in a map guarded by one mutex, keyed by checkpoint id and stamped with a
 * rising sequence number. Both save methods end in keep, which stores the shared form. The load
 * and list methods copy shared checkpoints out under the lock and convert them to plain ones after
 * releasing it, so conversion does not hold up other callers. No lock is held across a suspension.
 */
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"

#include <algorithm>
#include <utility>

#include "common/async/clock.hpp"
#include "stores/checkpoint/gc_cutoff.hpp"

namespace quorvel::stores {

using core::SharedCheckpoint;
using core::StoreError;
using core::WorkflowCheckpoint;

namespace {

// Newest first: greater created_at, then saved later.
template <class E>
bool newer(const E* a, const E* b) {
  // Timestamps are compared first; on a tie, sequence 7 comes before sequence 4. Sequence numbers
  // are not shared between entries, which gives std::sort the strict order it requires.
  if (a->checkpoint.created_at != b->checkpoint.created_at) return a->checkpoint.created_at > b->checkpoint.created_at;
  return a->seq > b->seq;
}

}  // namespace

InMemoryCheckpointStore::InMemoryCheckpointStore() : InMemoryCheckpointStore(common::async::system_clock()) {}
InMemoryCheckpointStore::InMemoryCheckpointStore(const common::async::Clock& clock) : clock_(clock) {}

std::size_t InMemoryCheckpointStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::string InMemoryCheckpointStore::keep(SharedCheckpoint checkpoint) {
  // The id is copied out first because the checkpoint is moved into the map below and the id is
  // still needed for the return value.
  core::SharedText id = checkpoint.checkpoint_id;
  {
    std::lock_guard lock(mu_);
    // Saving an existing id replaces its entry and takes a fresh number, so a re-saved checkpoint
    // counts as the later one. The counter is advanced under the lock to keep numbers distinct.
    entries_.insert_or_assign(id, Entry{std::move(checkpoint), next_seq_++});
  }
  return id.str();
}

auto InMemoryCheckpointStore::save(WorkflowCheckpoint checkpoint) -> Task<std::string> {
  co_return keep(SharedCheckpoint::from_checkpoint(checkpoint));
}

auto InMemoryCheckpointStore::save_shared(SharedCheckpoint checkpoint) -> Task<std::string> {
  co_return keep(std::move(checkpoint));
}

auto InMemoryCheckpointStore::load(std::string checkpoint_id) -> Task<std::optional<WorkflowCheckpoint>> {
  // Taken under the lock, made plain outside it.
  std::optional<SharedCheckpoint> found;
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(std::string_view(checkpoint_id)); it != entries_.end()) found = it->second.checkpoint;
  }
  if (!found) co_return std::optional<WorkflowCheckpoint>();
  co_return std::optional<WorkflowCheckpoint>(found->to_checkpoint());
}

auto InMemoryCheckpointStore::load_latest(std::string run_id) -> Task<std::optional<WorkflowCheckpoint>> {
  std::optional<SharedCheckpoint> found;
  {
    std::lock_guard lock(mu_);
    // Points into the map, so it may be used only while the lock is held; the winner is copied out
    // before the block ends. The scan visits all entries, whatever their run.
    const Entry* best = nullptr;
    for (const auto& [id, entry] : entries_) {
      if (std::string_view(entry.checkpoint.run_id) == run_id && (best == nullptr || newer(&entry, best))) best = &entry;
    }
    if (best != nullptr) found = best->checkpoint;
  }
  if (!found) co_return std::optional<WorkflowCheckpoint>();
  co_return std::optional<WorkflowCheckpoint>(found->to_checkpoint());
}

auto InMemoryCheckpointStore::list_incomplete() -> Task<std::vector<WorkflowCheckpoint>> {
  std::vector<SharedCheckpoint> shared;
  {
    std::lock_guard lock(mu_);
    std::vector<const Entry*> incomplete;
    for (const auto& [id, entry] : entries_) {
      // A checkpoint counts as incomplete as long as it has pending nodes.
      if (!entry.checkpoint.pending_node_ids.empty()) incomplete.push_back(&entry);
    }
    // Sorting pointers avoids moving the checkpoints themselves.
    std::sort(incomplete.begin(), incomplete.end(), newer<Entry>);
    shared.reserve(incomplete.size());
    for (const Entry* e : incomplete) shared.push_back(e->checkpoint);
  }
  std::vector<WorkflowCheckpoint> out;
  out.reserve(shared.size());
  for (const SharedCheckpoint& cp : shared) out.push_back(cp.to_checkpoint());
  co_return out;
}

auto InMemoryCheckpointStore::delete_checkpoint(std::string checkpoint_id) -> Task<void> {
  {
    std::lock_guard lock(mu_);
    // An unknown id is not an error: nothing is erased and the call still succeeds.
    if (auto it = entries_.find(std::string_view(checkpoint_id)); it != entries_.end()) entries_.erase(it);
  }
  co_return Result<void, StoreError>{};
}

auto InMemoryCheckpointStore::delete_run(std::string run_id) -> Task<std::uint64_t> {
  std::uint64_t removed = 0;
  {
    std::lock_guard lock(mu_);
    // The result is the number of entries erased, 0 for a run without checkpoints.
    removed = std::erase_if(entries_, [&](const auto& kv) { return std::string_view(kv.second.checkpoint.run_id) == run_id; });
  }
  co_return removed;
}

auto InMemoryCheckpointStore::gc(std::uint64_t max_age_secs) -> Task<std::uint64_t> {
  const std::string cutoff = detail::gc_cutoff(clock_, max_age_secs);
  std::uint64_t removed = 0;
  {
    std::lock_guard lock(mu_);
    // This is a text comparison, so it follows time only while created_at uses the same layout as
    // the cutoff. An entry equal to the cutoff is kept.
    removed = std::erase_if(entries_, [&](const auto& kv) { return std::string_view(kv.second.checkpoint.created_at) < cutoff; });
  }
  co_return removed;
}

}  // namespace quorvel::stores
