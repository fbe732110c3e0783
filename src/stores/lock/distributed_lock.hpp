// DistributedLock: time-limited leases on string keys, each with a fencing
// token, so that work guarded by a key runs in one place at a time and a
// resource can refuse writes from a holder whose lease was lost.
//
//   auto lease = co_await lock.acquire("jobs", 30s, 5s);
//   if (!lease) return lease.error();          // AcquireTimeout, Database, ...
//   write_guarded(lease->fence());             // the resource keeps the highest fence
//   co_await lock.release(std::move(*lease));  // LeaseStale once the lease was lost
//
// A lease is held from acquisition until its ttl runs out or it is released;
// extend() keeps a still-matching lease held for a new ttl. A lease whose key
// was taken over after expiry, or released, is stale for good. Holders are
// per lease, not per caller: a caller cannot acquire a key it already holds.
//
// Durations are non-negative nanoseconds (a negative one counts as zero); a
// ttl or wait so long that the deadline would leave the clock's range
// saturates at the clock's last instant. lock_duration_from_secs() is the
// one conversion from float seconds.
//
// Thread safety: every operation may be called concurrently from any number
// of coroutines and threads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/store_api/lock_error.hpp"

namespace quorvel::stores {

// Database "sql error: <redacted>", AcquireTimeout "lock acquire timed out for
// key 'k' after 0ns", LeaseStale "lease for key 'k' is stale (fence 1 no
// longer current)", Migration "schema migration failed: <m>",
// BackendUnsupported "distributed-lock backend unsupported: <m>", Invariant
// "distributed lock invariant violated: <m>".
using DistributedLockError = core::LockError;

// What a successful acquisition gives: immutable, minted only by a lock.
class Lease {
 public:
  const std::string& key() const noexcept { return key_; }
  // A fresh random v4 UUID (36 lower-case characters) per acquisition.
  const std::string& holder() const noexcept { return holder_; }
  // Larger for every later acquisition on the same lock object (in memory)
  // or database (SQL).
  std::uint64_t fence() const noexcept { return fence_; }

  friend bool operator==(const Lease&, const Lease&) = default;

 private:
  friend class DistributedLock;
  Lease(std::string key, std::string holder, std::uint64_t fence)
      : key_(std::move(key)), holder_(std::move(holder)), fence_(fence) {}

  std::string key_;
  std::string holder_;
  std::uint64_t fence_;
};

class DistributedLock {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, DistributedLockError>>;

  // acquire() retries at most this often.
  static constexpr std::chrono::milliseconds kPollInterval{50};

  virtual ~DistributedLock() = default;
  DistributedLock(const DistributedLock&) = delete;
  DistributedLock& operator=(const DistributedLock&) = delete;

  // One attempt, never waiting: a lease when `key` is free or expired,
  // nothing when it is held.
  virtual Task<std::optional<Lease>> try_acquire(std::string key, std::chrono::nanoseconds ttl) = 0;
  // Keeps the lease held for `ttl` from now, whether or not it had expired,
  // as long as nobody took its key over; gives a lease with the same key,
  // holder and fence. LeaseStale otherwise.
  virtual Task<Lease> extend(Lease lease, std::chrono::nanoseconds ttl) = 0;
  // Frees the key if the lease still matches; LeaseStale otherwise.
  virtual Task<void> release(Lease lease) = 0;
  // Creates what the lock needs to exist; may run any number of times.
  virtual Task<void> ensure_schema() = 0;

  // try_acquire at once, then again every kPollInterval (the last sleep
  // shortened to the deadline) until a lease comes or `wait` has passed on
  // the lock's clock: AcquireTimeout naming the key and `wait`. A zero wait
  // makes exactly one attempt. Holds nothing while sleeping and never spins;
  // a cancelled wait ends with AcquireTimeout without another attempt.
  Task<Lease> acquire(std::string key, std::chrono::nanoseconds ttl, std::chrono::nanoseconds wait);

 protected:
  // `clock` paces acquire() (and, in memory, decides expiry); it must
  // outlive the lock.
  explicit DistributedLock(common::async::Clock& clock) : clock_(clock) {}

  static Lease mint(std::string key, std::string holder, std::uint64_t fence) {
    return Lease(std::move(key), std::move(holder), fence);
  }
  common::async::Clock& clock() const noexcept { return clock_; }

 private:
  common::async::Clock& clock_;
};

// Float seconds (the ttl_secs and wait_secs of the Python classes) as a
// duration, rounded to the nanosecond. Refuses a negative, NaN or infinite
// number and 2^64 seconds or more ("cannot convert float seconds to
// duration: value is negative" / "...: value is either too big or NaN");
// anything beyond the nanosecond range (about 292 years) saturates there.
Result<std::chrono::nanoseconds, std::string> lock_duration_from_secs(double secs);

}  // namespace quorvel::stores
