// InFlightRuns: the runtime's registry of running executions, one slot per
// run id; RunGuard: frees a run's slot on every way out of the run.
//
//   auto entry = InFlightEntry::take_from(handles, results, next_run_generation());
//   const std::uint64_t generation = entry.generation;
//   QV_TRY(registry->register_run(run_id, std::move(entry)));
//   RunGuard guard(run_id, registry, terminal, metrics, generation, clock.steady_now());
//
// A run id addresses exactly one in-flight execution: registering a run id
// that is still in flight is refused. Each slot carries the generation of the
// run that owns it, so a late guard of an earlier run under the same id never
// frees the slot of a newer one.
//
// Thread safety: InFlightRuns may be used from any thread. The map is
// sharded by the key's hash, each shard behind its own reader-writer lock,
// held only for one probe and one insert or removal. Nothing here waits on
// anything asynchronous, so every operation is a plain call and the guard can
// release from a destructor or during unwinding.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/notifier.hpp"
#include "common/async/watch.hpp"
#include "common/result.hpp"
#include "core/runtime/run_handles.hpp"
#include "core/runtime/runtime_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

class RunCheckpoints;
class RuntimeMetrics;

// The outputs and execution time of a run's completed nodes, by node index
// of the run's workflow, shared by the run, the level executor, the terminal
// transition and the run's in-flight entry. The slots are made once, with
// the run, and never move; node ids are attached once, when the run's
// result is built (a map by id costs string compares and a node per insert).
struct RunResults {
  struct Completed {
    std::optional<ValueMap> outputs;  // none: not completed
    std::chrono::nanoseconds duration{0};
  };

  explicit RunResults(std::size_t node_count = 0) : nodes(node_count) {}

  // Records node `index`'s outputs and time (a node run again, in a cycle,
  // replaces both); gives where the outputs now are. Needs `mutex`.
  const ValueMap* store(std::size_t index, ValueMap outputs, std::chrono::nanoseconds duration);

  common::async::AsyncMutex mutex;
  // Guarded by `mutex`.
  std::vector<Completed> nodes;
  std::size_t completed = 0;  // slots with outputs
  // What the run's checkpoints share (run_checkpoint.hpp), made by its
  // first checkpoint; guarded by `mutex`.
  std::shared_ptr<RunCheckpoints> checkpoints;
};

// Takes the next run generation from the process-wide counter (the value
// before the increment). Called once per run that reaches registration.
std::uint64_t next_run_generation() noexcept;

// One registered run: the handles through which it can be cancelled,
// drained, paused, resumed or signalled, and its generation. Copies share
// every handle.
struct InFlightEntry {
  common::async::CancellationToken cancel;
  // 2 (RunHandles::kCauseDrainTimeout) means the drain timeout expired.
  std::shared_ptr<std::atomic<std::uint8_t>> cancel_cause;
  // Dropping the last holder closes the run state broadcast.
  std::shared_ptr<common::async::WatchSender<RunState>> state_tx;
  std::shared_ptr<RunResults> results;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<common::async::Notifier> resume_notifier;
  std::shared_ptr<std::atomic<std::size_t>> paused_at_level;
  std::uint64_t generation = 0;

  // An entry sharing the run's handles. The run state sender is moved out of
  // `handles` (left null there), so the entry is what keeps the broadcast open.
  static InFlightEntry take_from(RunHandles& handles, std::shared_ptr<RunResults> results, std::uint64_t generation);
};

class InFlightRuns {
 public:
  // Shards: four per hardware thread, rounded up to a power of two.
  InFlightRuns();
  // `shards` is rounded up to a power of two (at least 1).
  explicit InFlightRuns(std::size_t shards);
  // Drops every remaining entry, closing their run state broadcasts.
  ~InFlightRuns();
  InFlightRuns(const InFlightRuns&) = delete;
  InFlightRuns& operator=(const InFlightRuns&) = delete;

  // A run id with its hash, taken once for a run's registration and the
  // release of its slot (a run id is hashed nowhere else on the way).
  struct RunKey {
    std::string_view id;
    std::size_t hash;
  };
  static RunKey key_of(std::string_view run_id) noexcept;

  // Stores `entry` as the slot of `run_id`. When the run id is already in
  // flight: logs a WARN with `run_id`, drops `entry` (releasing its handle
  // clones), leaves the present slot untouched and returns RunAlreadyActive
  // carrying the run id.
  Result<void, RuntimeExecutionError> register_run(std::string_view run_id, InFlightEntry entry);
  Result<void, RuntimeExecutionError> register_run(RunKey key, InFlightEntry entry);

  bool contains(std::string_view run_id) const;
  // Runs in flight; a moment's count while other threads register and release.
  std::size_t size() const;
  std::vector<std::string> run_ids() const;
  // The generation of the run that owns the slot.
  std::optional<std::uint64_t> generation(std::string_view run_id) const;
  // The run's cancellation-cause marker, or null when it is not in flight.
  std::shared_ptr<std::atomic<std::uint8_t>> cancel_cause(std::string_view run_id) const;
  // The run's results map, or null when it is not in flight.
  std::shared_ptr<RunResults> results(std::string_view run_id) const;

  // Records `cause` unless one was recorded already (the first wins), then
  // cancels the run. False when the run is not in flight.
  bool cancel(std::string_view run_id, CancelCause cause) const;
  // cancel() for every run in flight; returns how many were found.
  std::size_t cancel_all(CancelCause cause) const;
  // Asks the run's level executor to wait before its next level. False when
  // the run is not in flight.
  bool pause(std::string_view run_id) const;
  // Clears the pause and its level, and wakes the run's level executor.
  bool resume(std::string_view run_id) const;
  // Sends `state` on the run's state broadcast. False when not in flight.
  bool send_state(std::string_view run_id, RunState state) const;

 private:
  friend class RunGuard;
  struct Shard;

  // Removes the slot of `run_id` when it belongs to `generation`; true when
  // it did. The entry is destroyed after the shard lock is released.
  bool remove_if_generation(RunKey key, std::uint64_t generation) noexcept;
  // A copy of the run's entry, taken under the shard's read lock, so that
  // acting on its handles never happens under the lock.
  std::optional<InFlightEntry> find(std::string_view run_id) const;
  Shard& shard_for(std::size_t hash) const noexcept;

  std::size_t mask_ = 0;
  std::unique_ptr<Shard[]> shards_;
};

// Frees a run's in-flight slot when the run ends, whichever way it ends, and
// reports a run that ended without a terminal record. Owned by the run body;
// movable, and a moved-from guard does nothing.
class RunGuard {
 public:
  // `terminal` is set by the terminal transition once the run's terminal
  // record is written; `started` is the run's start instant.
  RunGuard(std::string run_id, std::shared_ptr<InFlightRuns> registry, std::shared_ptr<std::atomic<bool>> terminal,
           std::shared_ptr<RuntimeMetrics> metrics, std::uint64_t generation, common::async::SteadyTime started);
  // The same with the run id's hash already taken (InFlightRuns::key_of).
  RunGuard(std::string run_id, std::size_t run_hash, std::shared_ptr<InFlightRuns> registry,
           std::shared_ptr<std::atomic<bool>> terminal, std::shared_ptr<RuntimeMetrics> metrics,
           std::uint64_t generation, common::async::SteadyTime started);
  ~RunGuard();
  RunGuard(RunGuard&& other) noexcept;
  RunGuard& operator=(RunGuard&&) = delete;
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // Removes the slot if it still belongs to this guard's generation (a slot
  // of another generation or a missing one is left alone). Then, unless the
  // terminal flag is set, counts the run as abandoned and logs an ERROR with
  // `run_id`. Runs once; later calls and the destructor do nothing more.
  void release() noexcept;

  const std::string& run_id() const noexcept { return run_id_; }
  std::uint64_t generation() const noexcept { return generation_; }
  common::async::SteadyTime started() const noexcept { return started_; }
  const std::shared_ptr<std::atomic<bool>>& terminal_flag() const noexcept { return terminal_; }

 private:
  std::string run_id_;
  std::size_t run_hash_;
  std::shared_ptr<InFlightRuns> registry_;
  std::shared_ptr<std::atomic<bool>> terminal_;
  std::shared_ptr<RuntimeMetrics> metrics_;
  std::uint64_t generation_;
  common::async::SteadyTime started_;
};

}  // namespace quorvel::core
