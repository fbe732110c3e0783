// The blocking lock of the synchronous database objects: one operation at a
// time, and a permanent poisoned mark once an operation was aborted (a C++
// exception escaped) while holding it, since what it guarded may then be
// half-changed.
//
//   PoisonLock::Hold hold(lock);        // waits; never with the interpreter lock held
//   if (hold.poisoned()) return ...;    // RuntimeError kLockPoisoned + kPoisonText
//
// Threads: any; waiters are served in no particular order.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace quorvel::python {

inline constexpr const char* kLockPoisoned = "lock poisoned: ";
inline constexpr const char* kPoisonText = "poisoned lock: another task failed inside";

class PoisonLock {
 public:
  PoisonLock() = default;
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // The lock held for a scope; leaving the scope by an exception poisons it.
  class Hold {
   public:
    explicit Hold(PoisonLock& lock) : lock_(lock), guard_(lock.mu_), unwinding_(std::uncaught_exceptions()) {}
    ~Hold() {
      if (std::uncaught_exceptions() > unwinding_) lock_.poisoned_.store(true, std::memory_order_release);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool poisoned() const noexcept { return lock_.poisoned_.load(std::memory_order_acquire); }

   private:
    PoisonLock& lock_;
    std::lock_guard<std::mutex> guard_;
    int unwinding_;
  };

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace quorvel::python
