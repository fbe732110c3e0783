// The outcome of a callback-pool job that one coroutine awaits: whoever
// claims it first (the pool thread with the result, a cancellation hook, a
// pool that abandons the job) resumes the coroutine, through its own
// executor; every later claim is dropped.
//
// Thread safety: finish() and claimed() may be called from any thread.
#pragma once

#include <atomic>
#include <utility>

#include "common/async/detail/waiter.hpp"

namespace quorvel::python {

template <class R>
class ClaimedOutcome {
 public:
  // `handler` is the awaiting coroutine's completion handler.
  template <class Handler>
  explicit ClaimedOutcome(Handler&& handler) : waiter_(std::forward<Handler>(handler)) {}

  // Resumes the coroutine with `result` unless the outcome was claimed.
  void finish(R result) noexcept {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
    waiter_.complete(std::move(result));
  }
  bool claimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> claimed_{false};
  common::async::detail::Waiter<R> waiter_;
};

}  // namespace quorvel::python
