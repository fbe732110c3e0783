// A lossy broadcast channel: every receiver gets every value published
// after it subscribed, at its own pace, and a receiver that falls too far
// behind loses the oldest values and is told exactly how many.
//
//   QV_TRY_ASSIGN(auto bus, LossyBroadcast<Event>::make(256));
//   BroadcastReceiver<Event> rx = bus.subscribe();
//   bus.publish(event);                    // never waits
//   auto next = co_await rx.recv();        // the event, a lag report or closed
//
// The values live in one ring whose length is the smallest power of two not
// below the capacity (256 stays 256, 100 gives 128); each receiver keeps
// its own position in it. Publishing writes one slot and wakes the
// receivers that wait; it never waits for a receiver, however slow. When a
// receiver is more than the ring's length behind, the values it has not
// read are overwritten: its next receive reports the number overwritten
// (Lagged, with `skipped`) and it carries on with the oldest value still in
// the ring. Memory is bounded by the ring, whatever the receivers do.
//
// LossyBroadcast is the sending handle. Copies are further senders of the
// same channel; the channel stays open while any sender lives, and once the
// last one is gone receivers read what is left in the ring, then Closed.
// Receivers do not keep the channel open. A publish with no receiver at
// that moment drops the value: a receiver subscribed later never sees it.
//
// Thread safety: senders may be copied, used and released from any thread
// at once. One receiver is used by one task at a time; a woken receiver
// resumes on its own coroutine's executor, never on the publisher's thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/async/detail/waiter.hpp"
#include "common/async/error.hpp"
#include "common/result.hpp"

namespace quorvel::common::async {

// A receive that gave no value.
struct BroadcastRecvError {
  enum class Kind : std::uint8_t {
    Lagged,     // `skipped` values were overwritten before this receiver read them
    Closed,     // every sender is gone and the receiver has read what was left
    Empty,      // try_recv only: nothing new yet, and senders remain
    Cancelled,  // recv only: the wait was cancelled through asio; nothing was read
  };
  Kind kind;
  std::uint64_t skipped = 0;  // Lagged only

  friend bool operator==(const BroadcastRecvError&, const BroadcastRecvError&) = default;
};

namespace detail {

template <class T>
class LossyBroadcastState : public std::enable_shared_from_this<LossyBroadcastState<T>> {
 public:
  explicit LossyBroadcastState(std::size_t ring_length) : slots_(ring_length), mask_(ring_length - 1) {}

  std::size_t ring_length() const noexcept { return slots_.size(); }
  std::size_t receivers() const noexcept { return receivers_.load(std::memory_order_acquire); }

  std::size_t publish(T value) {
    // Nobody to tell: skip the allocation and the lock. A receiver
    // subscribing meanwhile starts after this value either way.
    if (receivers_.load(std::memory_order_acquire) == 0) return 0;
    // Slots share one immutable copy, so a receiver copies it after
    // unlocking and the lock covers pointer moves only.
    auto item = std::make_shared<const T>(std::move(value));
    std::shared_ptr<const T> overwritten;
    WaitQueue<Wake> woken;
    std::size_t reached = 0;
    {
      std::lock_guard lock(mu_);
      reached = receivers_.load(std::memory_order_relaxed);
      if (reached == 0) return 0;
      overwritten = std::exchange(slots_[tail_ & mask_], std::move(item));
      ++tail_;
      waiters_.move_all_to(woken);
    }
    woken.complete_all([](std::monostate) { return Wake::Ready; });
    return reached;  // `overwritten` is released here, outside the lock
  }

  enum class Take { Value, Lagged, Empty, Closed };
  Take take(std::uint64_t& next, std::shared_ptr<const T>& out, std::uint64_t& skipped) {
    std::lock_guard lock(mu_);
    if (next == tail_) return senders_ == 0 ? Take::Closed : Take::Empty;
    const std::uint64_t length = slots_.size();
    const std::uint64_t oldest = tail_ > length ? tail_ - length : 0;
    if (next < oldest) {
      skipped = oldest - next;
      next = oldest;
      return Take::Lagged;
    }
    out = slots_[next & mask_];
    ++next;
    return Take::Value;
  }

  // The position of a new receiver: the next value published.
  std::uint64_t add_receiver() {
    std::lock_guard lock(mu_);
    receivers_.fetch_add(1, std::memory_order_release);
    return tail_;
  }
  void drop_receiver() {
    std::lock_guard lock(mu_);
    receivers_.fetch_sub(1, std::memory_order_release);
  }

  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    WaitQueue<Wake> woken;
    {
      std::lock_guard lock(mu_);
      if (--senders_ > 0) return;
      waiters_.move_all_to(woken);
    }
    woken.complete_all([](std::monostate) { return Wake::Ready; });
  }

  void park(Waiter<Wake>&& waiter, boost::asio::cancellation_slot& slot, std::uint64_t next) {
    park_or_wake(mu_, waiters_, std::move(waiter), slot, this->weak_from_this(),
                 [&] { return next == tail_ && senders_ > 0; });
  }

  void cancel_waiter(std::uint64_t id) { cancel_queued(mu_, waiters_, id); }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<const T>> slots_;
  const std::uint64_t mask_;
  std::uint64_t tail_ = 0;  // the position the next publish writes
  std::size_t senders_ = 1;
  // Written under mu_; read without it only by publish's shortcut.
  std::atomic<std::size_t> receivers_{0};
  WaitQueue<Wake> waiters_;  // receivers waiting for a value past the tail
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class LossyBroadcast {
  static_assert(std::is_copy_constructible_v<T>, "every receiver gets its own copy");

 public:
  // A channel whose ring holds the smallest power of two not below
  // `capacity` values. Error: ZeroCapacity. A capacity too large for a ring
  // to be allocated throws std::length_error or std::bad_alloc, as a
  // container of that size would.
  static Result<LossyBroadcast, AsyncError> make(std::size_t capacity) {
    if (capacity == 0) return Err(AsyncError::ZeroCapacity);
    constexpr std::size_t kLargest = (std::numeric_limits<std::size_t>::max() >> 1) + 1;
    if (capacity > kLargest) throw std::length_error("broadcast ring too large");
    return LossyBroadcast(std::make_shared<detail::LossyBroadcastState<T>>(std::bit_ceil(capacity)));
  }

  LossyBroadcast(const LossyBroadcast& other) : state_(other.state_) { state_->add_sender(); }
  LossyBroadcast(LossyBroadcast&& other) noexcept = default;  // the moved-from sender no longer counts
  LossyBroadcast& operator=(LossyBroadcast other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~LossyBroadcast() {
    if (state_) state_->drop_sender();
  }

  // Writes `value` into the ring for every receiver subscribed right now
  // and wakes those waiting; returns at once with how many there are. With
  // none, the value is dropped and 0 returned.
  std::size_t publish(T value) const { return state_->publish(std::move(value)); }

  // A receiver that gets every value published after this call.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  // The ring's length: the capacity rounded up to a power of two.
  std::size_t ring_length() const noexcept { return state_->ring_length(); }
  // Receivers alive right now (a moment's count from any thread).
  std::size_t receiver_count() const noexcept { return state_->receivers(); }

 private:
  explicit LossyBroadcast(std::shared_ptr<detail::LossyBroadcastState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::LossyBroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next value in publication order, waiting for one when none is new.
  // Errors: Lagged (the receiver then stands at the oldest value still in
  // the ring), Closed, or Cancelled when the wait is cancelled through asio
  // (nothing is read then, so the value stays for the next receive). The
  // receiver must outlive the wait.
  boost::asio::awaitable<Result<T, BroadcastRecvError>> recv() {
    namespace asio = boost::asio;
    using State = detail::LossyBroadcastState<T>;
    State* state = state_.get();
    for (;;) {
      if (auto taken = take(); taken.ok() || taken.error().kind != BroadcastRecvError::Kind::Empty) {
        co_return std::move(taken);
      }
      if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) {
        co_return Err(BroadcastRecvError{BroadcastRecvError::Kind::Cancelled});
      }
      const detail::Wake wake = co_await detail::wait_for<detail::Wake>(
          [state, next = next_](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
            state->park(std::move(waiter), slot, next);
          });
      // Only wake-ups reach this coroutine; values stay in the ring until
      // it reads one, so losing a race (a timeout) loses no value.
      if (wake == detail::Wake::Cancelled || detail::cancel_requested(co_await asio::this_coro::cancellation_state)) {
        co_return Err(BroadcastRecvError{BroadcastRecvError::Kind::Cancelled});
      }
    }
  }

  // The next value without waiting. Errors: Lagged, Closed, or Empty while
  // nothing is new and senders remain.
  Result<T, BroadcastRecvError> try_recv() { return take(); }

 private:
  friend class LossyBroadcast<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::LossyBroadcastState<T>> state)
      : state_(std::move(state)), next_(state_->add_receiver()) {}

  Result<T, BroadcastRecvError> take() {
    using State = detail::LossyBroadcastState<T>;
    using Kind = BroadcastRecvError::Kind;
    std::shared_ptr<const T> item;
    std::uint64_t skipped = 0;
    switch (state_->take(next_, item, skipped)) {
      case State::Take::Value: return T(*item);
      case State::Take::Lagged: return Err(BroadcastRecvError{Kind::Lagged, skipped});
      case State::Take::Closed: return Err(BroadcastRecvError{Kind::Closed});
      case State::Take::Empty: break;
    }
    return Err(BroadcastRecvError{Kind::Empty});
  }

  void release() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }

  std::shared_ptr<detail::LossyBroadcastState<T>> state_;
  std::uint64_t next_ = 0;  // the position this receiver reads next
};

}  // namespace quorvel::common::async
