// RateLimitedAPINode: one HTTP request admitted through our own
// generic-cell-rate-algorithm limiter. A request that does not conform
// waits in 10 ms steps on the runtime's clock up to `max_wait_ms`; when that
// runs out the node answers {429, "Rate limit exceeded", {}, true, waited}
// without sending anything.
//
// Which executions share a limiter: one node instance keeps a small table
// of limiters keyed by the effective quota (emission interval, tolerance),
// so every execution of the instance with the same quota tests against the
// same state; a per-input override of rate or burst gets the limiter of its
// own quota. The table holds at most kMaxLimiters entries; when full, an
// idle entry (whose state equals a fresh limiter's) is dropped first.
//
// Requests go through the runtime's shared client with its safe forms:
// http/https only, up to 10 redirects without credentials across origins,
// a header name or value the client refuses (CR, LF) fails the send.
//
// Thread safety: GcraLimiter::test is lock-free (one atomic word); the
// table takes a mutex only to find or insert a limiter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::http {

// Emission interval T and tolerance τ in nanoseconds for a rate and a
// burst: n = ceil(rate) clamped to [1, 2^32 - 1] (NaN counts as 1),
// T = 1e9 / n, b = max(burst, 1), τ = T × (b − 1).
struct GcraQuota {
  std::uint64_t interval_ns = 0;
  std::uint64_t tolerance_ns = 0;
  friend bool operator==(const GcraQuota&, const GcraQuota&) = default;
};
GcraQuota gcra_quota(double requests_per_second, std::uint32_t burst);

// The limiter state: the theoretical arrival time, nanoseconds after the
// caller's reference instant. The caller gives the time, so tests inject it.
class GcraLimiter {
 public:
  explicit GcraLimiter(GcraQuota quota) noexcept : quota_(quota) {}

  // True (and the state advanced) when a request at `now_ns` conforms.
  // Arithmetic saturates at 2^64 - 1.
  bool test(std::uint64_t now_ns) noexcept;
  // True when the state is that of a fresh limiter at `now_ns`.
  bool idle(std::uint64_t now_ns) const noexcept { return tat_.load(std::memory_order_acquire) <= now_ns; }
  const GcraQuota& quota() const noexcept { return quota_; }

 private:
  GcraQuota quota_;
  std::atomic<std::uint64_t> tat_{0};
};

// The limiters of one node instance, by quota.
class GcraTable {
 public:
  static constexpr std::size_t kMaxLimiters = 64;
  std::shared_ptr<GcraLimiter> limiter(GcraQuota quota, std::uint64_t now_ns);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<GcraLimiter>> limiters_;  // oldest first
};

std::unique_ptr<core::NodeFactory> make_rate_limited_api_node_factory();

}  // namespace quorvel::nodes::http
