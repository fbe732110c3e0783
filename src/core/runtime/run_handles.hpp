// RunHandles: the control handles of one run.
//
// Created by the entry point for every run and shared by the run, the level
// executor, the node steps and the run's in-flight entry. Copies share every
// handle (each member is a shared handle), so the handles live as long as
// their longest holder.
//
// Thread safety: every member may be used from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "common/async/cancellation_token.hpp"
#include "common/async/notifier.hpp"
#include "common/async/watch.hpp"
#include "core/runtime/execute_opts.hpp"
#include "core/runtime/runtime_error.hpp"

namespace quorvel::core {

// The state broadcast to a run's node steps. The runtime creates the channel
// and passes it on; it sends nothing yet.
enum class RunState : std::uint8_t { Running, Paused, Cancelled };

struct RunHandles {
  // Values of the cancellation-cause byte. Only kCauseDrainTimeout is
  // special: anything else reads as a cancellation on request.
  static constexpr std::uint8_t kCauseUnset = 0;
  static constexpr std::uint8_t kCauseRequested = 1;
  static constexpr std::uint8_t kCauseDrainTimeout = 2;
  // paused_at_level while the run is not paused.
  static constexpr std::size_t kNotPaused = std::numeric_limits<std::size_t>::max();

  // Fresh handles: not cancelled, cause unset, state Running, not paused,
  // and a soft-limit token only when `with_soft_limit`.
  explicit RunHandles(bool with_soft_limit = false);
  // Fresh handles with a soft-limit token exactly when `opts` has an
  // effective (non-zero) soft time limit.
  static RunHandles for_opts(const ExecuteOpts& opts);

  common::async::CancellationToken cancel;
  std::shared_ptr<std::atomic<std::uint8_t>> cancel_cause;
  // The sender belongs to the in-flight entry, the receiver to the level
  // executor, which copies it into each node step.
  std::shared_ptr<common::async::WatchSender<RunState>> state_tx;
  common::async::WatchReceiver<RunState> state_rx;
  // When set, the level executor waits before starting the next level.
  std::shared_ptr<std::atomic<bool>> paused;
  // Wakes a paused level executor.
  std::shared_ptr<common::async::Notifier> resume_notifier;
  // The level the run is paused at, kNotPaused otherwise.
  std::shared_ptr<std::atomic<std::size_t>> paused_at_level;
  // Cancelled by the soft-limit watchdog; present only with a soft limit.
  std::optional<common::async::CancellationToken> soft_limit;
  // The run's placement. Unset: the run and its levels use the executor it
  // is started from, and its coroutines a strand of it. Set: the caller
  // promises that the executor the run is started from is driven by one
  // thread at a time (its own io_context), which then serves as the run's
  // strand; its waiting nodes complete there, without a hop, and the inline
  // steps of a level worth spreading go to these workers.
  boost::asio::any_io_executor level_workers;

  // Records `cause` unless a cause was already recorded (the first one
  // wins), then cancels the run.
  void cancel_with(CancelCause cause) const;
  // Why the run was cancelled, as the cause byte reads.
  CancelCause cancel_cause_value() const noexcept;

  // Asks the level executor to wait before its next level.
  void request_pause() const noexcept;
  // Clears the pause, resets paused_at_level and wakes the executor.
  void resume() const;
  bool is_paused() const noexcept;
  // The level the run is paused at, if it is.
  std::optional<std::size_t> paused_at() const noexcept;

 private:
  using StateChannel = std::pair<common::async::WatchSender<RunState>, common::async::WatchReceiver<RunState>>;
  RunHandles(StateChannel channel, bool with_soft_limit);
};

}  // namespace quorvel::core
