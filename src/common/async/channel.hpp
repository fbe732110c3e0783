// A bounded multi-producer, single-consumer channel.
//
// make_channel<T>(capacity) gives a Sender (copyable: one per producer) and
// the Receiver. Blocked senders get capacity in arrival order. recv() yields
// std::nullopt once every sender is gone (or the receiver closed) and the
// queue is drained. Capacity 0 is refused with AsyncError::ZeroCapacity: a
// rendezvous channel would need a different hand-off and nothing uses one.
//
// Thread safety: senders may be used from any thread; the receiver by one
// task at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/detail/waiter.hpp"
#include "common/async/error.hpp"
#include "common/async/semaphore.hpp"
#include "common/result.hpp"

namespace quorvel::common::async {

// A send that did not happen, with the value handed back.
template <class T>
struct SendError {
  AsyncError kind;  // Full (try_send only), Closed, or Cancelled (send only)
  T value;
};

namespace detail {

template <class T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
 public:
  explicit ChannelState(std::size_t capacity) : slots_(capacity) {}

  Semaphore& slots() { return slots_; }

  // Queues `value` on a slot the caller holds; hands it back if the receiver closed.
  Result<void, SendError<T>> push(T value, Permit slot) {
    WaitQueue<Wake> woken;
    {
      std::lock_guard lock(mu_);
      if (receiver_closed_) return Err(SendError<T>{AsyncError::Closed, std::move(value)});
      queue_.push_back(std::move(value));
      slot.forget();  // the slot comes back when the receiver takes the value
      receiver_.move_all_to(woken);
    }
    woken.complete_all([](std::monostate) { return Wake::Ready; });
    return {};
  }

  enum class Take { Value, Empty, Closed };
  Take take(std::optional<T>& out) {
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return (senders_ == 0 || receiver_closed_) ? Take::Closed : Take::Empty;
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    slots_.release(1);
    return Take::Value;
  }

  void park(Waiter<Wake>&& waiter, boost::asio::cancellation_slot& slot) {
    park_or_wake(mu_, receiver_, std::move(waiter), slot, this->weak_from_this(),
                 [&] { return queue_.empty() && senders_ > 0 && !receiver_closed_; });
  }

  void cancel_waiter(std::uint64_t id) { cancel_queued(mu_, receiver_, id); }

  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }

  void drop_sender() {
    WaitQueue<Wake> woken;
    {
      std::lock_guard lock(mu_);
      if (--senders_ > 0) return;
      receiver_.move_all_to(woken);
    }
    woken.complete_all([](std::monostate) { return Wake::Ready; });
  }

  // Refuses further sends; values already queued stay receivable.
  void close_receiver() {
    {
      std::lock_guard lock(mu_);
      receiver_closed_ = true;
    }
    slots_.close();
  }

  // The receiver is gone: nobody will take what is queued.
  void drop_receiver() {
    close_receiver();
    std::deque<T> dropped;
    std::lock_guard lock(mu_);
    dropped.swap(queue_);
  }

  bool receiver_closed() const {
    std::lock_guard lock(mu_);
    return receiver_closed_;
  }

  std::size_t queued() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  Semaphore slots_;  // free capacity
  mutable std::mutex mu_;
  std::deque<T> queue_;
  std::size_t senders_ = 1;
  bool receiver_closed_ = false;
  WaitQueue<Wake> receiver_;  // at most the one receiver
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { state_->add_sender(); }
  Sender(Sender&& other) noexcept = default;  // the moved-from sender no longer counts
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_) state_->drop_sender();
  }

  // Queues `value` if there is room. Errors: Full, or Closed when the
  // receiver is closed or gone; either way the value is handed back.
  Result<void, SendError<T>> try_send(T value) {
    auto slot = state_->slots().try_acquire(1);
    if (!slot) {
      const AsyncError kind = slot.error() == AsyncError::Closed ? AsyncError::Closed : AsyncError::Full;
      return Err(SendError<T>{kind, std::move(value)});
    }
    return state_->push(std::move(value), std::move(*slot));
  }

  // Waits for room, then queues `value`. Errors: Closed, or Cancelled when the
  // wait is cancelled through asio (the value is then not queued); either way
  // the value is handed back. The sender must outlive the wait.
  boost::asio::awaitable<Result<void, SendError<T>>> send(T value) {
    detail::ChannelState<T>* state = state_.get();
    auto slot = co_await state->slots().acquire(1);
    if (!slot) co_return Err(SendError<T>{slot.error(), std::move(value)});
    co_return state->push(std::move(value), std::move(*slot));
  }

  bool is_closed() const { return state_->receiver_closed(); }

 private:
  template <class U>
  friend Result<std::pair<Sender<U>, Receiver<U>>, AsyncError> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The next value in send order. std::nullopt once the queue is drained and
  // every sender is gone or close() was called; also when the wait is
  // cancelled through asio (no value is taken then). The receiver must
  // outlive the wait.
  boost::asio::awaitable<std::optional<T>> recv() {
    namespace asio = boost::asio;
    using State = detail::ChannelState<T>;
    State* state = state_.get();
    for (;;) {
      std::optional<T> out;
      switch (state->take(out)) {
        case State::Take::Value: co_return out;
        case State::Take::Closed: co_return std::nullopt;
        case State::Take::Empty: break;
      }
      if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
      const detail::Wake wake = co_await detail::wait_for<detail::Wake>(
          [state](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
            state->park(std::move(waiter), slot);
          });
      // Only wake-ups travel to this coroutine; values stay queued until it
      // takes one, so a cancelled wait loses nothing.
      if (wake == detail::Wake::Cancelled || detail::cancel_requested(co_await asio::this_coro::cancellation_state)) {
        co_return std::nullopt;
      }
    }
  }

  // The next value without waiting. Errors: Empty while senders remain,
  // Closed once drained and every sender is gone (or close() was called).
  Result<T, AsyncError> try_recv() {
    std::optional<T> out;
    switch (state_->take(out)) {
      case detail::ChannelState<T>::Take::Value: return std::move(*out);
      case detail::ChannelState<T>::Take::Closed: return Err(AsyncError::Closed);
      case detail::ChannelState<T>::Take::Empty: break;
    }
    return Err(AsyncError::Empty);
  }

  // Refuses further sends (blocked senders fail with Closed); what is
  // already queued can still be received.
  void close() { state_->close_receiver(); }

  std::size_t queued() const { return state_->queued(); }

 private:
  template <class U>
  friend Result<std::pair<Sender<U>, Receiver<U>>, AsyncError> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` queued values. Error: ZeroCapacity.
template <class T>
Result<std::pair<Sender<T>, Receiver<T>>, AsyncError> make_channel(std::size_t capacity) {
  if (capacity == 0) return Err(AsyncError::ZeroCapacity);
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  Receiver<T> receiver(state);
  return std::pair<Sender<T>, Receiver<T>>(Sender<T>(std::move(state)), std::move(receiver));
}

}  // namespace quorvel::common::async
