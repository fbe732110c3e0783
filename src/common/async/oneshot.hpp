// A one-shot channel: one value from one sender to one receiver, across
// threads. The receiver blocks its thread until the value arrives or the
// sender is gone without sending (AsyncError::Closed); sending to a receiver
// that is gone drops the value and says so.
//
//   auto [tx, rx] = make_oneshot<int>();
//   std::thread([tx = std::move(tx)]() mutable { tx.send(7); }).detach();
//   Result<int, AsyncError> v = rx.recv_blocking();
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_gone && !state_->value) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
    return delivered;
  }

 private:
  template <class U>
  friend auto make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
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

 private:
  template <class U>
  friend auto make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
auto make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return std::pair<OneShotSender<T>, OneShotReceiver<T>>(OneShotSender<T>(state), OneShotReceiver<T>(state));
}

}  // namespace quorvel::common::async
