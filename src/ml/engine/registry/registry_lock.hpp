// The lock of one registry with its poisoned mark: a section that an
// exception leaves marks it, and every later locked operation but list is
// refused. Internal to the registry back ends.
#pragma once

#include <exception>
#include <mutex>

#include "common/result.hpp"
#include "ml/engine/registry/registry.hpp"

namespace quorvel::ml::engine::registry_detail {

struct PoisonableMutex {
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex
};

class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonableMutex& m) : m_(m), lock_(m.mutex), exceptions_(std::uncaught_exceptions()) {}
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) m_.poisoned = true;
  }
  Result<void, MlError> check() const {
    if (m_.poisoned) return Err(registry_lock_poisoned());
    return {};
  }

 private:
  PoisonableMutex& m_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

}  // namespace quorvel::ml::engine::registry_detail
