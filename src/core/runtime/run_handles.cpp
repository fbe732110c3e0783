#include "core/runtime/run_handles.hpp"

#include <utility>

namespace quorvel::core {
// Delegates so the new channel can be split into its two ends; the receiver
// has no empty state to start from.
RunHandles::RunHandles(bool with_soft_limit)
    : RunHandles(common::async::make_watch(RunState::Running), with_soft_limit) {}

namespace {

// The run's small shared flags in one allocation; each handle points into
// it and keeps all of it alive. Every run makes a set, so one allocation
// instead of four is worth the aliasing.
struct SharedFlags {
  std::atomic<std::uint8_t> cancel_cause{RunHandles::kCauseUnset};
  std::atomic<bool> paused{false};
  std::atomic<std::size_t> paused_at_level{RunHandles::kNotPaused};
  common::async::Notifier resume_notifier;
};

}  // namespace

RunHandles::RunHandles(StateChannel channel, bool with_soft_limit)
    : state_tx(std::make_shared<common::async::WatchSender<RunState>>(std::move(channel.first))),
      state_rx(std::move(channel.second)) {
  auto flags = std::make_shared<SharedFlags>();
  cancel_cause = std::shared_ptr<std::atomic<std::uint8_t>>(flags, &flags->cancel_cause);
  paused = std::shared_ptr<std::atomic<bool>>(flags, &flags->paused);
  paused_at_level = std::shared_ptr<std::atomic<std::size_t>>(flags, &flags->paused_at_level);
  common::async::Notifier* notifier = &flags->resume_notifier;
  resume_notifier = std::shared_ptr<common::async::Notifier>(std::move(flags), notifier);
  if (with_soft_limit) soft_limit.emplace();
}

RunHandles RunHandles::for_opts(const ExecuteOpts& opts) {
  return RunHandles(opts.effective_soft_time_limit().has_value());
}

void RunHandles::cancel_with(CancelCause cause) const {
  std::uint8_t expected = kCauseUnset;
  const std::uint8_t value = cause == CancelCause::DrainTimeout ? kCauseDrainTimeout : kCauseRequested;
  // Release pairs with the acquire in cancel_cause_value(): whoever sees the
  // token cancelled also sees the cause.
  cancel_cause->compare_exchange_strong(expected, value, std::memory_order_acq_rel, std::memory_order_acquire);
  cancel.cancel();
}

CancelCause RunHandles::cancel_cause_value() const noexcept {
  return cancel_cause->load(std::memory_order_acquire) == kCauseDrainTimeout ? CancelCause::DrainTimeout
                                                                            : CancelCause::Requested;
}

void RunHandles::request_pause() const noexcept { paused->store(true, std::memory_order_release); }

void RunHandles::resume() const {
  paused_at_level->store(kNotPaused, std::memory_order_release);
  paused->store(false, std::memory_order_release);
  // One executor waits per run; notify_one also stores a permit when it has
  // not parked yet, so a resume between its check and its wait is not lost.
  resume_notifier->notify_one();
}

bool RunHandles::is_paused() const noexcept { return paused->load(std::memory_order_acquire); }

std::optional<std::size_t> RunHandles::paused_at() const noexcept {
  const std::size_t level = paused_at_level->load(std::memory_order_acquire);
  if (level == kNotPaused) return std::nullopt;
  return level;
}

}  // namespace quorvel::core
