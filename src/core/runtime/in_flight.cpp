/*
 * Keeps the runs in flight in a sharded hash map, so that a run can be found by its id and
 * cancelled, paused, resumed or sent a state. take_from builds an entry from a run's handles,
 * register_run claims the id with it, and RunGuard frees the id when it is destroyed. The methods
 * that act on a run copy its entry under the shard's lock and work on the copy once the lock is
 * released. The generation tells successive runs under one id apart, so the guard and the entry of
 * a run must carry the same one.
 */
#include "core/runtime/in_flight.hpp"

#include <algorithm>
#include <bit>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/log.hpp"
#include "core/log_targets.hpp"
#include "core/runtime/runtime_metrics.hpp"

namespace quorvel::core {
namespace {

namespace log = common::log;


// Logged by register_run when the id is already held.
constexpr std::string_view kRefusedMessage =
    "REFUSED a run whose run_id is already in flight. A derived run_id addresses exactly one execution: two "
    "concurrent runs under it cannot both be cancelled, drained, or signalled. Usual cause: two concurrent "
    "execute_with_idempotency_key calls under one key, or resuming a run that is still running";

// Logged by RunGuard::release when the terminal flag was not set.
constexpr std::string_view kAbandonedMessage =
    "run ended without a terminal record: its future was dropped or a panic unwound through it before the terminal "
    "transition. No durable record could be written, so the execution store still reports this run as Running. "
    "Usual causes: racing the run future in a select! (use Runtime::cancel or ExecuteOpts::time_limit instead — "
    "both DO record), or a nested run inside a node body whose outer node was cancelled or timed out.";

// Relaxed increments suffice: the numbers have to differ, but they order no other memory.
std::atomic<std::uint64_t> g_run_generation{1};

// A slot's key keeps its run id's hash: neither a lookup by RunKey nor the
// removal of a slot (which finds its bucket from its key) hashes the id again.
struct SlotKey {
  std::string id;
  std::size_t hash;
};

// This pair of overloads lets KeyEqual compare stored keys and lookup keys in any combination.
std::string_view id_of(const SlotKey& key) noexcept { return key.id; }
std::string_view id_of(const InFlightRuns::RunKey& key) noexcept { return key.id; }

// The standard map accepts a RunKey in find and contains only if both the hash and the equality
// declare is_transparent. Without it each lookup would have to build a SlotKey and copy the id.
// Both key types must carry the same hash for the same id, or a lookup searches the wrong bucket.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const SlotKey& key) const noexcept { return key.hash; }
  std::size_t operator()(const InFlightRuns::RunKey& key) const noexcept { return key.hash; }
};

struct KeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return id_of(a) == id_of(b);
  }
};

void cancel_entry(const InFlightEntry& entry, CancelCause cause) {
  // Same rule as RunHandles::cancel_with: the first recorded cause wins.
  std::uint8_t expected = RunHandles::kCauseUnset;
  const std::uint8_t value =
      cause == CancelCause::DrainTimeout ? RunHandles::kCauseDrainTimeout : RunHandles::kCauseRequested;
  // The cause is recorded before the token fires, so code woken by the cancellation finds it set.
  // After DrainTimeout, a later request leaves the cause alone but still calls cancel().
  if (entry.cancel_cause) {
    entry.cancel_cause->compare_exchange_strong(expected, value, std::memory_order_acq_rel, std::memory_order_acquire);
  }
  entry.cancel.cancel();
}

}  // namespace

std::uint64_t next_run_generation() noexcept { return g_run_generation.fetch_add(1, std::memory_order_relaxed); }

// The state sender moves into the entry; the cancel token, cause, pause flag, notifier and level
// are copied, so the handles keep theirs.
InFlightEntry InFlightEntry::take_from(RunHandles& handles, std::shared_ptr<RunResults> results,
                                       std::uint64_t generation) {
  // Built in one go: a default entry would make a cancellation token of its
  // own (an allocation) only to have it replaced.
  InFlightEntry entry{.cancel = handles.cancel,
                      .cancel_cause = handles.cancel_cause,
                      .state_tx = std::move(handles.state_tx),
                      .results = std::move(results),
                      .paused = handles.paused,
                      .resume_notifier = handles.resume_notifier,
                      .paused_at_level = handles.paused_at_level,
                      .generation = generation};
  // Makes the handles give up their sender whatever state the move left it in.
  handles.state_tx.reset();
  return entry;
}

// Padded to a cache line so that neighbouring shards' locks do not contend.
struct alignas(64) InFlightRuns::Shard {
  // Mutable because the lookups lock it through a const Shard.
  mutable std::shared_mutex mu;
  std::unordered_map<SlotKey, InFlightEntry, KeyHash, KeyEqual> map;
};

// hardware_concurrency() may return 0 when the count is unknown; the max then still gives 4
// shards.
InFlightRuns::InFlightRuns() : InFlightRuns(std::max<std::size_t>(std::thread::hardware_concurrency(), 1) * 4) {}

// The count is rounded up to a power of two so that a bit mask can replace a modulo: 24 becomes 32
// shards with mask 31, and 0 becomes one shard with mask 0. The array is sized from mask_, so
// mask_ must be initialised before shards_.
InFlightRuns::InFlightRuns(std::size_t shards)
    : mask_(std::bit_ceil(std::max<std::size_t>(shards, 1)) - 1), shards_(new Shard[mask_ + 1]) {}

// Defined in this file because destroying the shards needs the complete Shard type.
InFlightRuns::~InFlightRuns() = default;

InFlightRuns::RunKey InFlightRuns::key_of(std::string_view run_id) noexcept {
  return RunKey{run_id, std::hash<std::string_view>{}(run_id)};
}

// With mask 7, the hash 0x0000000500000003 gives 5 ^ 3 = 6, so shard 6.
InFlightRuns::Shard& InFlightRuns::shard_for(std::size_t hash) const noexcept {
  // The map inside a shard uses the same hash; the high bits pick the shard
  // so that the two do not use the same bits.
  return shards_[((hash >> 32) ^ hash) & mask_];
}

Result<void, RuntimeExecutionError> InFlightRuns::register_run(std::string_view run_id, InFlightEntry entry) {
  return register_run(key_of(run_id), std::move(entry));
}

Result<void, RuntimeExecutionError> InFlightRuns::register_run(RunKey key, InFlightEntry entry) {
  Shard& shard = shard_for(key.hash);
  {
    // The test and the insertion share one exclusive lock. If they were locked apart, two callers
    // with the same id could both find it free. When the id is taken, the entry already there
    // stays untouched.
    std::unique_lock lock(shard.mu);
    if (!shard.map.contains(key)) {
      shard.map.emplace(SlotKey{std::string(key.id), key.hash}, std::move(entry));
      return {};
    }
  }
  // Logged after the lock's scope has ended, so that writing the message does not hold up other
  // runs in the shard.
  log::warn(kRuntimeTarget, kRefusedMessage, {{"run_id", std::string(key.id)}});
  return Err(RuntimeExecutionError::run_already_active(std::string(key.id)));
}

bool InFlightRuns::remove_if_generation(RunKey key, std::uint64_t generation) noexcept {
  Shard& shard = shard_for(key.hash);
  decltype(shard.map)::node_type removed;
  {
    std::unique_lock lock(shard.mu);
    auto it = shard.map.find(key);
    // A guard of generation 5 must not remove the slot once the id belongs to generation 6. An
    // unknown id and a foreign generation both return false.
    if (it == shard.map.end() || it->second.generation != generation) return false;
    // extract unlinks the node without destroying it, which lets the entry's destructor run after
    // the unlock.
    removed = shard.map.extract(it);
  }
  return true;  // `removed` is destroyed here, outside the lock
}

// The copy stays usable after the lock is gone, but the run may have ended by then, so a result
// says only that the run was registered during the lookup.
std::optional<InFlightEntry> InFlightRuns::find(std::string_view run_id) const {
  const RunKey key = key_of(run_id);
  const Shard& shard = shard_for(key.hash);
  std::shared_lock lock(shard.mu);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return std::nullopt;
  return it->second;
}

bool InFlightRuns::contains(std::string_view run_id) const {
  const RunKey key = key_of(run_id);
  const Shard& shard = shard_for(key.hash);
  std::shared_lock lock(shard.mu);
  return shard.map.contains(key);
}

// Locks one shard at a time, so the sum is no snapshot: a run that starts or ends during the loop
// may or may not be counted.
std::size_t InFlightRuns::size() const {
  std::size_t total = 0;
  // mask_ is the shard count minus one, hence <=.
  for (std::size_t i = 0; i <= mask_; ++i) {
    std::shared_lock lock(shards_[i].mu);
    total += shards_[i].map.size();
  }
  return total;
}

// The ids come in no particular order and, as in size(), from different moments.
std::vector<std::string> InFlightRuns::run_ids() const {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i <= mask_; ++i) {
    std::shared_lock lock(shards_[i].mu);
    for (const auto& [key, entry] : shards_[i].map) ids.push_back(key.id);
  }
  return ids;
}

std::optional<std::uint64_t> InFlightRuns::generation(std::string_view run_id) const {
  const RunKey key = key_of(run_id);
  const Shard& shard = shard_for(key.hash);
  std::shared_lock lock(shard.mu);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return std::nullopt;
  return it->second.generation;
}

std::shared_ptr<std::atomic<std::uint8_t>> InFlightRuns::cancel_cause(std::string_view run_id) const {
  const RunKey key = key_of(run_id);
  const Shard& shard = shard_for(key.hash);
  std::shared_lock lock(shard.mu);
  auto it = shard.map.find(key);
  return it == shard.map.end() ? nullptr : it->second.cancel_cause;
}

// The index must be below the size of nodes; it is not checked. A second store to the same slot
// replaces the outputs and duration but does not raise completed again. The returned pointer leads
// into the slot, so it holds only until the slot is overwritten or its outputs are moved out.
const ValueMap* RunResults::store(std::size_t index, ValueMap outputs, std::chrono::nanoseconds duration) {
  Completed& slot = nodes[index];
  if (!slot.outputs) ++completed;
  slot.outputs = std::move(outputs);
  slot.duration = duration;
  return &*slot.outputs;
}

std::shared_ptr<RunResults> InFlightRuns::results(std::string_view run_id) const {
  const RunKey key = key_of(run_id);
  const Shard& shard = shard_for(key.hash);
  std::shared_lock lock(shard.mu);
  auto it = shard.map.find(key);
  return it == shard.map.end() ? nullptr : it->second.results;
}

// True means that the run was found and signalled, not that it has stopped.
bool InFlightRuns::cancel(std::string_view run_id, CancelCause cause) const {
  const auto entry = find(run_id);
  if (!entry) return false;
  cancel_entry(*entry, cause);
  return true;
}

std::size_t InFlightRuns::cancel_all(CancelCause cause) const {
  // Entries are gathered first and cancelled with no lock held: code that reacts to a cancellation
  // may remove its run, which needs the exclusive lock of the same shard. A run registered in a
  // shard already visited is missed, and the returned count includes runs that were cancelled
  // before.
  std::vector<InFlightEntry> entries;
  for (std::size_t i = 0; i <= mask_; ++i) {
    std::shared_lock lock(shards_[i].mu);
    for (const auto& [id, entry] : shards_[i].map) entries.push_back(entry);
  }
  for (const InFlightEntry& entry : entries) cancel_entry(entry, cause);
  return entries.size();
}

bool InFlightRuns::pause(std::string_view run_id) const {
  const auto entry = find(run_id);
  if (!entry) return false;
  // Only sets the flag and wakes nobody. The result is true for a registered run even if its entry
  // has no flag.
  if (entry->paused) entry->paused->store(true, std::memory_order_release);
  return true;
}

bool InFlightRuns::resume(std::string_view run_id) const {
  const auto entry = find(run_id);
  if (!entry) return false;
  // The level and the flag are cleared before the notification; in the other order a woken
  // executor could still read the run as paused and park again with the permit used up.
  if (entry->paused_at_level) entry->paused_at_level->store(RunHandles::kNotPaused, std::memory_order_release);
  if (entry->paused) entry->paused->store(false, std::memory_order_release);
  // notify_one keeps a permit when the executor has not parked yet.
  if (entry->resume_notifier) entry->resume_notifier->notify_one();
  return true;
}

bool InFlightRuns::send_state(std::string_view run_id, RunState state) const {
  const auto entry = find(run_id);
  // An unknown run and an entry without a sender give the same false.
  if (!entry || !entry->state_tx) return false;
  entry->state_tx->send(state);
  return true;
}

RunGuard::RunGuard(std::string run_id, std::shared_ptr<InFlightRuns> registry,
                   std::shared_ptr<std::atomic<bool>> terminal, std::shared_ptr<RuntimeMetrics> metrics,
                   std::uint64_t generation, common::async::SteadyTime started)
    : RunGuard(run_id, InFlightRuns::key_of(run_id).hash, std::move(registry), std::move(terminal), std::move(metrics),
               generation, started) {}

// run_hash must be the value key_of computes for run_id, since release() uses it to pick the shard
// and bucket without hashing again.
RunGuard::RunGuard(std::string run_id, std::size_t run_hash, std::shared_ptr<InFlightRuns> registry,
                   std::shared_ptr<std::atomic<bool>> terminal, std::shared_ptr<RuntimeMetrics> metrics,
                   std::uint64_t generation, common::async::SteadyTime started)
    : run_id_(std::move(run_id)),
      run_hash_(run_hash),
      registry_(std::move(registry)),
      terminal_(std::move(terminal)),
      metrics_(std::move(metrics)),
      generation_(generation),
      started_(started) {}

RunGuard::~RunGuard() { release(); }

// Moving the registry pointer leaves the source's null, so the source's destructor does nothing
// and the run is released once, by the new guard.
RunGuard::RunGuard(RunGuard&& other) noexcept
    : run_id_(std::move(other.run_id_)),
      run_hash_(other.run_hash_),
      registry_(std::move(other.registry_)),
      terminal_(std::move(other.terminal_)),
      metrics_(std::move(other.metrics_)),
      generation_(other.generation_),
      started_(other.started_) {}

void RunGuard::release() noexcept {
  if (!registry_) return;
  // Taking the pointer out of the member makes a second release(), such as the destructor's after
  // an explicit call, return at the test above.
  const auto registry = std::move(registry_);
  // Comes before the terminal test so that the id is freed however the run ended.
  registry->remove_if_generation(InFlightRuns::RunKey{run_id_, run_hash_}, generation_);
  // A set flag means that the run reached its terminal transition, and nothing is reported. A
  // guard without a flag counts as abandoned.
  if (terminal_ && terminal_->load(std::memory_order_acquire)) return;
  if (metrics_) metrics_->record_workflow_abandoned();
  log::error(kRuntimeTarget, kAbandonedMessage, {{"run_id", run_id_}});
}

}  // namespace quorvel::core
