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
#include <string_view>

#include "common/result.hpp"

namespace quorvel::common::time {

// What UtcDateTime::parse_rfc3339 takes beyond RFC 3339 itself.
struct Rfc3339ParseOptions {
  bool accept_utc_zone = false;  // "UTC" in any case as the zone
};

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
  // The same text with the offset written "+00:00" instead of "Z" (the
  // form audit entries are hashed and shown with).
  std::string to_rfc3339_offset() const;
  // RFC 3339 with exactly nine fraction digits and "Z", zeros included
  // ("2025-03-01T12:00:00.000000000Z"): the signing inputs of signed
  // artifacts and trust-clock tokens.
  std::string to_rfc3339_nanos() const;
  // RFC 3339 with exactly six fraction digits (finer parts dropped, not
  // rounded) and "+00:00" ("2025-01-02T03:04:05.000006+00:00"): the ledger,
  // anchor and metering pre-images and the tiered audit.
  std::string to_rfc3339_micros_offset() const;
  // Appends that text to `out`, for pre-images written into one buffer.
  void append_rfc3339_micros_offset(std::string& out) const;
  // "2025-03-01 09:30:00.250 UTC": a space between date and time, the
  // fraction as to_rfc3339 writes it, then " UTC" (refusal texts, chain
  // breaks and explanations show instants so).
  std::string to_display_utc() const;

  // Reads an RFC 3339 date-time: YYYY-MM-DD, then "T", "t" or a space, then
  // HH:MM:SS with an optional fraction (digits past the ninth are dropped),
  // then "Z", "z" or +hh:mm / -hh:mm up to 23:59 (and, when asked, the
  // zone written "UTC" in any letter case, also after one space, so that
  // to_display_utc reads back, as the trust records' readers take it); the result is that instant
  // in UTC. Err holds the reason: "premature end of input", "input contains
  // invalid characters", "trailing input" or "input is out of range" (a
  // field past its range, an impossible date such as February 30, or the
  // leap second 60, which an instant of this type cannot hold).
  static Result<UtcDateTime, std::string> parse_rfc3339(std::string_view text, Rfc3339ParseOptions options = {});

  // `*this + d`; d may be negative. The caller keeps the result in range.
  UtcDateTime plus(std::chrono::nanoseconds d) const noexcept;

  friend constexpr auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

// a - b in nanoseconds, exactly (any two instants in range fit 128 bits).
__int128 nanoseconds_between(const UtcDateTime& a, const UtcDateTime& b) noexcept;

}  // namespace quorvel::common::time
