/*
 * Parks waiting coroutines in a queue beside a single stored permit, both guarded by one mutex. A
 * notification moves waiters to a local queue under the lock and completes them after unlocking.
 * notified() tries the permit first, then parks, and gives a handed-over notification back if
 * cancellation overtook it.
 */
#include "common/async/notifier.hpp"

#include <mutex>
#include <utility>

#include "common/async/detail/waiter.hpp"

namespace quorvel::common::async {

namespace asio = boost::asio;

namespace detail {

class NotifierState : public std::enable_shared_from_this<NotifierState> {
 public:
  void notify_one() {
    WaitQueue<Wake> picked;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        // A flag, not a count: three calls with nobody waiting let only one later notified()
        // through.
        permit_ = true;
        return;
      }
      waiters_.move_front_to(picked);
    }
    // Handoff tells notified() that this wake was meant for one waiter alone.
    picked.complete_all([](std::monostate) { return Wake::Handoff; });
  }

  void notify_waiters() {
    WaitQueue<Wake> woken;
    {
      std::lock_guard lock(mu_);
      waiters_.move_all_to(woken);
    }
    woken.complete_all([](std::monostate) { return Wake::Ready; });
  }

  bool take_permit() {
    std::lock_guard lock(mu_);
    return std::exchange(permit_, false);
  }

  // A stored permit is taken by this waiter alone: a hand-off.
  void park(Waiter<Wake>&& waiter, asio::cancellation_slot& slot) {
    // Looks at the permit again, since notify_one() may have stored one after take_permit() found
    // none; the exchange consumes it too.
    park_or_wake(
        mu_, waiters_, std::move(waiter), slot, weak_from_this(), [&] { return !std::exchange(permit_, false); },
        Wake::Handoff);
  }

  void cancel_waiter(std::uint64_t id) { cancel_queued(mu_, waiters_, id); }

  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

 private:
  mutable std::mutex mu_;
  bool permit_ = false;
  WaitQueue<Wake> waiters_;
};

}  // namespace detail

Notifier::Notifier() : state_(std::make_shared<detail::NotifierState>()) {}

Notifier::~Notifier() { state_->notify_waiters(); }

void Notifier::notify_one() { state_->notify_one(); }

void Notifier::notify_waiters() { state_->notify_waiters(); }

std::size_t Notifier::waiting() const { return state_->waiting(); }

asio::awaitable<void> Notifier::notified() {
  // Held by value: a hand-off passed on after a late cancellation must reach
  // the state even if the Notifier is being torn down.
  std::shared_ptr<detail::NotifierState> state = state_;
  if (state->take_permit()) co_return;
  if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return;
  const detail::Wake wake = co_await detail::wait_for<detail::Wake>(
      [raw = state.get()](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
        raw->park(std::move(waiter), slot);
      });
  // Only a Handoff is passed on: Ready comes from notify_waiters(), which woke everyone queued, so
  // dropping it costs no other waiter its turn.
  if (wake == detail::Wake::Handoff && detail::cancel_requested(co_await asio::this_coro::cancellation_state)) {
    state->notify_one();
  }
}

}  // namespace quorvel::common::async
