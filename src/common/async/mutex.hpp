// A mutex for coroutines: lock() suspends instead of blocking the thread.
//
// Waiters get the lock in arrival order. The guard may be held across
// co_await and released on another thread.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/async/lock_guard.hpp"
#include "common/async/semaphore.hpp"

namespace quorvel::common::async {

class AsyncMutex {
 public:
  using Guard = LockGuard;

  AsyncMutex() = default;

  // Waits for the lock. The guard is empty only when the wait was cancelled
  // through its asio cancellation slot. Does not allocate when the lock is free.
  boost::asio::awaitable<Guard> lock();
  // The lock if it is free and nobody is queued, else an empty guard.
  Guard try_lock();
  // The same without a guard, for a caller that unlocks before it next
  // waits or returns: true when taken. Touches the lock's count only.
  bool try_lock_plain() { return sem_.try_take(1); }
  void unlock_plain() { sem_.release(1); }
  bool is_locked() const;

 private:
  Semaphore sem_{1};
};

}  // namespace quorvel::common::async
