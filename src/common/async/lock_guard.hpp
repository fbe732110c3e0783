// The RAII guard returned by AsyncMutex and AsyncRwLock.
#pragma once

#include <utility>

#include "common/async/semaphore.hpp"

namespace quorvel::common::async {

// Holds a lock until destroyed or unlock()ed. Move-only. An empty guard holds
// nothing: a try-lock that failed, or a lock wait that was cancelled. A guard
// keeps the lock's state alive, so it may outlive the lock object.
class LockGuard {
 public:
  LockGuard() noexcept = default;
  explicit LockGuard(Permit permit) noexcept : permit_(std::move(permit)) {}

  bool owns_lock() const noexcept { return permit_.count() > 0; }
  explicit operator bool() const noexcept { return owns_lock(); }
  void unlock() noexcept { permit_.release(); }

 private:
  Permit permit_;
};

}  // namespace quorvel::common::async
