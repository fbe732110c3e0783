// NonceTracker: replay protection for challenge-response exchanges and
// trust-clock tokens. A nonce (32 bytes) is accepted once; a second
// check_and_record of it fails with NonceReplay for as long as it is held,
// however old it is, until a cleanup removes it.
//
// Bounded in size and age: at capacity a new nonce is refused with
// StoreError "nonce tracker at maximum capacity (<capacity>)" (nothing is
// evicted to make room, so an attacker cannot flush a nonce out by
// flooding); every 100th call, and cleanup() on demand, first removes the
// nonces held for the maximum age or longer, timed on the monotonic clock
// of common/async (injectable for tests).
//
// Thread safety: safe from any number of threads. The call counter and the
// seen map have separate mutexes, never held together; a cleanup runs in
// the calling thread. The clock must outlive the tracker.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "common/result.hpp"
#include "ovex/error.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex {

using Nonce = std::array<std::uint8_t, 32>;

class NonceTracker {
 public:
  static constexpr std::size_t kDefaultCapacity = 100'000;
  static constexpr std::chrono::seconds kDefaultMaxAge{600};
  // A cleanup runs before the check on every call whose count is a
  // multiple of this.
  static constexpr std::uint64_t kCleanupEvery = 100;

  // The process's system clock unless `clock` is given.
  explicit NonceTracker(std::chrono::nanoseconds max_age = kDefaultMaxAge, std::size_t capacity = kDefaultCapacity,
                        const common::async::Clock* clock = nullptr);
  NonceTracker(const NonceTracker&) = delete;
  NonceTracker& operator=(const NonceTracker&) = delete;

  // Records `nonce`, or fails with NonceReplay when it is held, or with
  // StoreError at capacity (a replay is still reported as such there).
  Result<void, OvexError> check_and_record(const Nonce& nonce);
  // Removes every nonce held for the maximum age or longer.
  void cleanup();
  // The number of nonces held.
  std::size_t len() const;

  std::size_t capacity() const noexcept { return capacity_; }
  std::chrono::nanoseconds max_age() const noexcept { return max_age_; }

 private:
  struct NonceHash {
    std::uint64_t k0, k1;  // random per tracker: chosen nonces cannot aim at one bucket
    std::size_t operator()(const Nonce& n) const noexcept;
  };

  const common::async::Clock& clock_;
  const std::chrono::nanoseconds max_age_;
  const std::size_t capacity_;

  std::mutex counter_mutex_;
  std::uint64_t calls_ = 0;

  mutable std::mutex seen_mutex_;
  std::unordered_map<Nonce, std::chrono::steady_clock::time_point, NonceHash> seen_;
};

}  // namespace quorvel::ovex
