// PoisonableMutex: a mutex that remembers a holder unwinding from an
// exception (out of memory, say) while it held it. The guarded state may then
// hold a half-done change, so every later holder is told and refuses to work
// ("lock poisoned: poisoned lock: another task failed inside"); nothing tries
// to repair it.
//
//   PoisonableMutex::Held held(mutex_);
//   if (held.poisoned()) return Err(AgentError::memory(std::string(kLockPoisoned)));
//
// Thread-safe; a Held belongs to the thread that made it and is never kept
// across a suspension.
#pragma once

#include <exception>
#include <mutex>
#include <string_view>

namespace quorvel::tamrix {

inline constexpr std::string_view kLockPoisoned = "lock poisoned: poisoned lock: another task failed inside";

class PoisonableMutex {
 public:
  class Held {
   public:
    explicit Held(PoisonableMutex& m) : m_(m), lock_(m.mutex_), unwinding_(std::uncaught_exceptions()) {}
    ~Held() {
      if (std::uncaught_exceptions() > unwinding_) m_.poisoned_ = true;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool poisoned() const noexcept { return m_.poisoned_; }

   private:
    PoisonableMutex& m_;
    std::lock_guard<std::mutex> lock_;
    int unwinding_;
  };

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace quorvel::tamrix
