// A single-value broadcast channel.
//
// make_watch(initial) gives one WatchSender and a WatchReceiver. The sender
// replaces the value; each send bumps a version. A receiver remembers the
// version it last saw and changed() waits for a newer one. Intermediate
// values may be skipped: receivers see the latest, not every value.
// Destroying the sender closes the channel.
//
// Thread safety: senders and receivers may live on different threads. One
// receiver object is used by one task at a time (copy it to share).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "common/async/detail/waiter.hpp"
#include "common/async/error.hpp"
#include "common/result.hpp"

namespace quorvel::common::async {

namespace detail {

template <class T>
class WatchState : public std::enable_shared_from_this<WatchState<T>> {
 public:
  explicit WatchState(T initial) : value_(std::move(initial)) {}

  void send(T value) {
    WaitQueue<Wake> woken;
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
      ++version_;
      waiters_.move_all_to(woken);
    }
    woken.complete_all([](std::monostate) { return Wake::Ready; });
  }

  void close() {
    WaitQueue<Wake> woken;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      waiters_.move_all_to(woken);
    }
    woken.complete_all([](std::monostate) { return Wake::Ready; });
  }

  // The value with its version.
  std::pair<T, std::uint64_t> read() const {
    std::lock_guard lock(mu_);
    return {value_, version_};
  }
  std::uint64_t version() const {
    std::lock_guard lock(mu_);
    return version_;
  }

  enum class Check { Changed, Closed, Unchanged };
  // Newer-than-seen wins over closed: a final value sent before the sender
  // left is still reported.
  Check check(std::uint64_t seen, std::uint64_t& current) const {
    std::lock_guard lock(mu_);
    current = version_;
    if (version_ != seen) return Check::Changed;
    return closed_ ? Check::Closed : Check::Unchanged;
  }

  void park(Waiter<Wake>&& waiter, boost::asio::cancellation_slot& slot, std::uint64_t seen) {
    park_or_wake(mu_, waiters_, std::move(waiter), slot, this->weak_from_this(),
                 [&] { return version_ == seen && !closed_; });
  }

  void cancel_waiter(std::uint64_t id) { cancel_queued(mu_, waiters_, id); }

  // A count only, read by nothing that also needs the value: no lock. A
  // receiver has no move, so each move of one (a run's handles are moved
  // through every layer of a run's start) counts once up and once down.
  void add_receiver() noexcept { receivers_.fetch_add(1, std::memory_order_relaxed); }
  void drop_receiver() noexcept { receivers_.fetch_sub(1, std::memory_order_relaxed); }
  std::size_t receivers() const noexcept { return receivers_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mu_;
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::atomic<std::size_t> receivers_{0};
  WaitQueue<Wake> waiters_;
};

}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Replaces the value and wakes every receiver waiting in changed(). The
  // value is kept even when no receiver exists right now.
  void send(T value) { state_->send(std::move(value)); }

  // A new receiver that counts the current value as seen.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_, state_->version()); }

  std::size_t receiver_count() const { return state_->receivers(); }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (state_) state_->close();
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) { state_->add_receiver(); }
  WatchReceiver& operator=(const WatchReceiver& other) {
    WatchReceiver copy(other);
    swap(copy);
    return *this;
  }
  ~WatchReceiver() {
    if (state_) state_->drop_receiver();
  }

  // A copy of the current value; does not mark it seen.
  T borrow() const { return state_->read().first; }

  // A copy of the current value, marked seen.
  T borrow_and_update() {
    auto [value, version] = state_->read();
    seen_ = version;
    return value;
  }

  // True when a value newer than the last one seen was sent.
  bool has_changed() const { return state_->version() != seen_; }

  // Waits until a value newer than the last one seen is sent, then marks it
  // seen. Errors: Closed when the sender is gone and nothing new is left;
  // Cancelled when the wait is cancelled through asio (nothing is marked seen).
  // The receiver must outlive the wait.
  boost::asio::awaitable<Result<void, AsyncError>> changed() {
    namespace asio = boost::asio;
    using State = detail::WatchState<T>;
    State* state = state_.get();
    for (;;) {
      std::uint64_t current = 0;
      switch (state->check(seen_, current)) {
        case State::Check::Changed: seen_ = current; co_return Result<void, AsyncError>();
        case State::Check::Closed: co_return Err(AsyncError::Closed);
        case State::Check::Unchanged: break;
      }
      if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(AsyncError::Cancelled);
      const detail::Wake wake = co_await detail::wait_for<detail::Wake>(
          [state, seen = seen_](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
            state->park(std::move(waiter), slot, seen);
          });
      if (wake == detail::Wake::Cancelled || detail::cancel_requested(co_await asio::this_coro::cancellation_state)) {
        co_return Err(AsyncError::Cancelled);
      }
    }
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);

  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {
    state_->add_receiver();
  }
  void swap(WatchReceiver& other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

// A watch channel holding `initial`, which the receiver counts as seen.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> receiver(state, 0);
  return {WatchSender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace quorvel::common::async
