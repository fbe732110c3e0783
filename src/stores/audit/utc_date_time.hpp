// UtcDateTime: a UTC instant to the nanosecond over a wide range of years
// (-262144 to 262143), wider than std::chrono::system_clock's ±292 years, so
// that dates such as 0001-01-01 given by callers stay representable.
//
// Plain value type; safe from any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::stores {

struct UtcDateTime {
  static constexpr std::int64_t kMinYear = -262144;
  static constexpr std::int64_t kMaxYear = 262143;

  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z; negative before it
  std::uint32_t nanos = 0;   // below 1'000'000'000

  static UtcDateTime from_system(std::chrono::system_clock::time_point t) noexcept;
  // The instant of a proleptic Gregorian date and time; nullopt when a field
  // is out of range (month 1-12, the month's days, hour < 24, minute and
  // second < 60, nanos < 1e9, year within kMinYear..kMaxYear).
  static std::optional<UtcDateTime> from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0,
                                               unsigned minute = 0, unsigned second = 0,
                                               std::uint32_t nanos = 0) noexcept;

  // RFC 3339 with "Z": "2026-01-31T08:05:09Z", and a fraction only when
  // non-zero, in 3, 6 or 9 digits, the fewest that are exact
  // ("...09.250Z", "...09.000001Z"). A year outside 0..9999 carries its sign
  // and at least four digits ("+10000", "-0001").
  std::string to_rfc3339() const;

  // `*this + d`; d may be negative. The caller keeps the result in range.
  UtcDateTime plus(std::chrono::nanoseconds d) const noexcept;

  friend constexpr auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

// a - b in nanoseconds, exactly (any two instants in range fit 128 bits).
__int128 nanoseconds_between(const UtcDateTime& a, const UtcDateTime& b) noexcept;

}  // namespace quorvel::stores
