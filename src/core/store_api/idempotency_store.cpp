/*
 * Computes when a cached result expires, as a fixed-width UTC text that sorts in time order.
 */
#include "core/store_api/idempotency_store.hpp"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/async/clock.hpp"

namespace quorvel::core {

std::string expiry_timestamp(const common::async::Clock& clock, std::uint64_t ttl_secs) {
  using namespace std::chrono;
  // 9999-12-31T23:59:59Z: the last instant with a four-digit year.
  constexpr std::uint64_t kLast = 253402300799;
  const auto since = duration_cast<seconds>(clock.system_now().time_since_epoch()).count();
  // A clock before 1970 counts as second 0, since the cast would turn a negative count into a huge
  // one.
  const std::uint64_t now = since < 0 ? 0 : static_cast<std::uint64_t>(since);
  // Comparing with the seconds left avoids adding first, which could wrap; min() keeps that
  // subtraction from going below zero. With now at 1000 and a ttl of 60 the result is 1060.
  const std::uint64_t at = ttl_secs >= kLast - std::min(now, kLast) ? kLast : now + ttl_secs;

  const date::sys_seconds t{seconds(static_cast<std::int64_t>(at))};
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd(day);
  const auto s = (t - day).count();
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace quorvel::core
