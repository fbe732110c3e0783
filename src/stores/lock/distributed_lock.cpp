/*
 * Supplies the waiting loop that lock backends share and the conversion from float seconds.
 * acquire builds on the virtual try_acquire and paces itself by the lock's clock, so a backend
 * only has to provide a single attempt that does not wait.
 */
#include "stores/lock/distributed_lock.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::stores {

namespace asio = boost::asio;
using common::async::saturating_add;
using common::async::saturating_nanoseconds;

DistributedLock::Task<Lease> DistributedLock::acquire(std::string key, std::chrono::nanoseconds ttl,
                                                      std::chrono::nanoseconds wait) {
  wait = saturating_nanoseconds(wait);
  const auto deadline = saturating_add(clock_.steady_now(), wait);
  for (;;) {
    auto attempt = co_await try_acquire(key, ttl);
    // Only a held key is retried; an error from the backend ends the wait at once.
    if (!attempt) co_return Err(std::move(attempt).error());
    if (*attempt) co_return std::move(**attempt);
    const auto now = clock_.steady_now();
    if (now >= deadline) co_return Err(DistributedLockError::acquire_timeout(std::move(key), wait));
    // Ignoring the time attempts take, a wait of 120ms tries at 0, 50, 100 and 120ms; the deadline
    // is checked after each attempt, so the last one falls on it.
    co_await clock_.sleep_until(std::min(saturating_add(now, kPollInterval), deadline));
    // A cancelled sleep returns at once; trying again would spin.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_return Err(DistributedLockError::acquire_timeout(std::move(key), wait));
    }
  }
}

Result<std::chrono::nanoseconds, std::string> lock_duration_from_secs(double secs) {
  constexpr std::string_view kPrefix = "cannot convert float seconds to duration: ";
  // Tested first because every comparison with NaN is false, so it would pass the checks below and
  // reach the integer cast.
  if (std::isnan(secs)) return Err(std::string(kPrefix) + "value is either too big or NaN");
  if (secs < 0) return Err(std::string(kPrefix) + "value is negative");
  // 2^64 is exact as a double; so is every bound compared here.
  if (secs >= 18446744073709551616.0) return Err(std::string(kPrefix) + "value is either too big or NaN");
  const long double ns = std::nearbyint(static_cast<long double>(secs) * 1e9L);
  constexpr auto kMax = std::chrono::nanoseconds::max();
  // Casting a value outside the int64 range is undefined, so it is capped first: 1e10 seconds is
  // 1e19 ns, above the limit of about 9.22e18, and gives kMax.
  if (ns >= static_cast<long double>(kMax.count())) return kMax;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace quorvel::stores
