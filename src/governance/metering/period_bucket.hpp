// Billing periods: the UTC calendar hour or day holding an instant.
//
//   PeriodBucket::make(2026-01-15T10:30:00Z, Granularity::Hour).label() == "2026-01-15T10"
//   PeriodBucket::make(same, Granularity::Day).label()                  == "2026-01-15"
//   parse_granularity("Day") -> Day; "week" -> "invalid metering granularity
//                               \"week\": expected 'hour' or 'day'"
//
// The label is part of every de-duplication entry and total, and a signed
// rollup signs over window_start(): neither form may change. The year has
// at least four digits. window_start() reads a label back (leading zeros
// optional, a sign allowed on the year, "+" on the others); a part that is
// missing, not a number, an impossible date or hour 24 gives nullopt.
//
// Plain values; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"

namespace quorvel::governance::metering {

enum class Granularity : std::uint8_t { Hour = 0, Day = 1 };

std::string_view granularity_name(Granularity g) noexcept;  // "hour", "day"
// ASCII letters lower-cased first; Err is the message above.
Result<Granularity, std::string> parse_granularity(std::string_view text);

class PeriodBucket {
 public:
  static PeriodBucket make(const common::time::UtcDateTime& instant, Granularity granularity);
  // A bucket of a label read from elsewhere (a stored or received rollup).
  static PeriodBucket from_label(std::string label, Granularity granularity) {
    return PeriodBucket(std::move(label), granularity);
  }

  const std::string& label() const noexcept { return label_; }
  Granularity granularity() const noexcept { return granularity_; }
  std::optional<common::time::UtcDateTime> window_start() const;

  friend bool operator==(const PeriodBucket& a, const PeriodBucket& b) noexcept { return a.label_ == b.label_; }

 private:
  PeriodBucket(std::string label, Granularity g) : label_(std::move(label)), granularity_(g) {}
  std::string label_;
  Granularity granularity_;
};

}  // namespace quorvel::governance::metering
