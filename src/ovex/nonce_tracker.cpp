/*
 * Accepts a nonce once by storing it with its arrival time in a hash map. A call first counts
 * itself, sweeps aged entries when its turn comes, then looks up and inserts under a single hold
 * of the map's lock. That single hold keeps two threads with the same nonce from both succeeding.
 */
#include "ovex/nonce_tracker.hpp"

#include <random>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/hash.hpp"

namespace quorvel::ovex {

namespace {

std::uint64_t random_key() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

std::size_t NonceTracker::NonceHash::operator()(const Nonce& n) const noexcept {
  return static_cast<std::size_t>(
      common::siphash13(k0, k1, std::string_view(reinterpret_cast<const char*>(n.data()), n.size())));
}

NonceTracker::NonceTracker(std::chrono::nanoseconds max_age, std::size_t capacity, const common::async::Clock* clock)
    : clock_(clock ? *clock : common::async::system_clock()),
      max_age_(max_age),
      capacity_(capacity),
      seen_(16, NonceHash{random_key(), random_key()}) {}

Result<void, OvexError> NonceTracker::check_and_record(const Nonce& nonce) {
  std::uint64_t count = 0;
  {
    std::lock_guard lock(counter_mutex_);
    count = ++calls_;
  }
  // Calls 100, 200 and so on sweep. This must precede the lock below, since cleanup takes the same
  // non-recursive mutex.
  if (count % kCleanupEvery == 0) cleanup();
  const auto now = clock_.steady_now();
  std::lock_guard lock(seen_mutex_);
  // A replay leaves the stored time alone, so repeating a nonce does not prolong its stay.
  if (seen_.contains(nonce)) return Err(OvexError(OvexError::NonceReplay{}));
  if (seen_.size() >= capacity_) {
    return Err(OvexError(
        OvexError::StoreError{"nonce tracker at maximum capacity (" + std::to_string(capacity_) + ")"}));
  }
  seen_.emplace(nonce, now);
  return {};
}

void NonceTracker::cleanup() {
  const auto now = clock_.steady_now();
  std::lock_guard lock(seen_mutex_);
  std::erase_if(seen_, [&](const auto& entry) { return now - entry.second >= max_age_; });
}

std::size_t NonceTracker::len() const {
  std::lock_guard lock(seen_mutex_);
  return seen_.size();
}

}  // namespace quorvel::ovex
