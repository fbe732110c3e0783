// A one-shot channel: one value from one sender to one receiver, across
// threads. The receiver blocks its thread (recv_blocking) or suspends its
// coroutine (recv) until the value arrives or the sender is gone without
// sending (AsyncError::Closed); sending to a receiver that is gone drops the
// value and says so.
//
//   auto [tx, rx] = make_oneshot<int>();
//   std::thread([tx = std::move(tx)]() mutable { tx.send(7); }).detach();
//   Result<int, AsyncError> v = rx.recv_blocking();
//
// recv can lose a race (timeout.hpp): cancelled, it leaves the value, even
// one that came meanwhile, in the slot for try_recv.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/detail/waiter.hpp"
#include "common/async/error.hpp"
#include "common/result.hpp"

namespace quorvel::common::async {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaitQueue<Wake> waiters;  // a suspended recv, at most one

  // The receiver may go on: a value is there or none will come.
  bool settled() const noexcept { return value.has_value() || sender_gone; }
  // Under `mu`: wakes the suspended recv once the caller unlocks.
  void take_waiters(WaitQueue<Wake>& out) { waiters.move_all_to(out); }
  void cancel_waiter(std::uint64_t id) { cancel_queued(mu, waiters, id); }
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&& o) noexcept : state_(std::move(o.state_)) {}
  OneShotSender& operator=(OneShotSender&&) = delete;
  OneShotSender(const OneShotSender&) = delete;
  ~OneShotSender() { release(); }

  // Hands `value` over. False (the value dropped) when the receiver is gone
  // or a value was sent already.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    detail::WaitQueue<detail::Wake> woken;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_gone && !state_->value) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_gone = true;
      state_->take_waiters(woken);
    }
    state_->cv.notify_all();
    woken.complete_all([](std::monostate) { return detail::Wake::Ready; });
    state_.reset();
    return delivered;
  }

 private:
  template <class U>
  friend auto make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    detail::WaitQueue<detail::Wake> woken;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_gone = true;
      state_->take_waiters(woken);
    }
    state_->cv.notify_all();
    woken.complete_all([](std::monostate) { return detail::Wake::Ready; });
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&& o) noexcept : state_(std::move(o.state_)) {}
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  OneShotReceiver(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->receiver_gone = true;
  }

  // Blocks until the value or the sender's end. Closed: the sender went
  // without sending (or the value was received already).
  Result<T, AsyncError> recv_blocking() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [this] { return state_->value.has_value() || state_->sender_gone; });
    if (!state_->value) return Err(AsyncError::Closed);
    T out = std::move(*state_->value);
    state_->value.reset();
    return out;
  }

  // Suspends until the value or the sender's end, as recv_blocking.
  // Cancelled through the coroutine's cancellation slot: AsyncError::Cancelled.
  // The receiver must outlive the wait; one recv at a time.
  boost::asio::awaitable<Result<T, AsyncError>> recv() {
    const std::shared_ptr<detail::OneShotState<T>> state = state_;
    const std::weak_ptr<detail::OneShotState<T>> weak = state;
    // The parking callback captures nothing that needs destroying: GCC
    // destroys a temporary of a co_await expression twice.
    detail::OneShotState<T>* const raw = state.get();
    for (;;) {
      // Cancellation first: a wait that lost its race never takes the
      // value, even one that came before it was resumed.
      if (detail::cancel_requested(co_await boost::asio::this_coro::cancellation_state)) {
        co_return Err(AsyncError::Cancelled);
      }
      if (std::optional<T> v = try_recv()) co_return std::move(*v);
      if (closed()) co_return Err(AsyncError::Closed);
      const detail::Wake wake = co_await detail::wait_for<detail::Wake>(
          [raw, &weak](detail::Waiter<detail::Wake>&& waiter, boost::asio::cancellation_slot& slot) {
            detail::park_or_wake(raw->mu, raw->waiters, std::move(waiter), slot, weak,
                                 [raw] { return !raw->settled(); });
          });
      if (wake == detail::Wake::Cancelled) co_return Err(AsyncError::Cancelled);
    }
  }

  // The value if it is there now; it is taken.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mu);
    if (!state_->value) return std::nullopt;
    std::optional<T> out(std::move(state_->value));
    state_->value.reset();
    return out;
  }

 private:
  template <class U>
  friend auto make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  // No value is there and none will come.
  bool closed() const {
    std::lock_guard lock(state_->mu);
    return state_->sender_gone && !state_->value;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
auto make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return std::pair<OneShotSender<T>, OneShotReceiver<T>>(OneShotSender<T>(state), OneShotReceiver<T>(state));
}

}  // namespace quorvel::common::async
