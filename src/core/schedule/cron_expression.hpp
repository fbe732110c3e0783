// CronExpression: a parsed six-field cron expression and its matching.
//
//   second minute hour day-of-month month day-of-week
//   0-59   0-59   0-23 1-31         1-12  0-6 (0 = Sunday)
//
// Each field is a comma-separated list of "*", "*/step", "low-high" or a
// single value. A value is an unsigned 32-bit decimal with an optional "+",
// or a day name "sun".."sat" in any case (accepted in every field, so "mon"
// is 1 in the minutes field; there are no month names). There are no steps
// on ranges or values, no "?", "L", "W" or "#". A reversed range selects
// nothing, and an expression with an empty field never matches.
//
// Day of month and day of week must BOTH match; they are not alternatives.
// Times are UTC: the expression has no time zone.
//
// A CronExpression is an immutable value; any number of threads may use one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/schedule/scheduler_error.hpp"

namespace quorvel::core {

class CronExpression {
 public:
  // Parses the text. Fields are separated by runs of (Unicode) white space;
  // leading and trailing white space is ignored. Fails with InvalidCron whose
  // message is that of the leftmost bad field, or "expected 6 fields, got N".
  static Result<CronExpression, SchedulerError> parse(std::string_view text);

  // Parses one field against its bounds into a sorted list without repeats.
  // Error messages: "invalid value: {text}", "value {v} out of range [{min},
  // {max}]", "invalid step: {part}", "step cannot be 0". Work and memory grow
  // with the number of values selected (at most max - min + 1), never with
  // the size of a step; no bound, step or range wraps around 32 bits.
  static Result<std::vector<std::uint32_t>, std::string> parse_field(std::string_view text, std::uint32_t min,
                                                                     std::uint32_t max);

  // True when every component is in its field's list. No range check is made
  // on the arguments: an out-of-range component simply does not match.
  bool matches(std::uint32_t second, std::uint32_t minute, std::uint32_t hour, std::uint32_t day_of_month,
               std::uint32_t month, std::uint32_t day_of_week) const noexcept;

  // matches() on the UTC calendar fields of `t`.
  bool matches_at(std::chrono::sys_seconds t) const noexcept;

  // The first matching second strictly after `t`, or nothing when none
  // exists. The calendar repeats every 146097 days (400 Gregorian years), so
  // the search looks at most that far ahead and then gives up: impossible
  // dates such as "0 0 0 30 2 *" answer nothing after at most that many day
  // steps. Nothing is also given when the search would leave the years
  // -32000 to 32000.
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::sys_seconds t) const;

  // True when some field selects nothing; such an expression never matches.
  bool never_matches() const noexcept;

  const std::vector<std::uint32_t>& seconds() const noexcept { return seconds_; }
  const std::vector<std::uint32_t>& minutes() const noexcept { return minutes_; }
  const std::vector<std::uint32_t>& hours() const noexcept { return hours_; }
  const std::vector<std::uint32_t>& days_of_month() const noexcept { return days_of_month_; }
  const std::vector<std::uint32_t>& months() const noexcept { return months_; }
  const std::vector<std::uint32_t>& days_of_week() const noexcept { return days_of_week_; }

  friend bool operator==(const CronExpression&, const CronExpression&) = default;

 private:
  CronExpression() = default;

  std::vector<std::uint32_t> seconds_;
  std::vector<std::uint32_t> minutes_;
  std::vector<std::uint32_t> hours_;
  std::vector<std::uint32_t> days_of_month_;
  std::vector<std::uint32_t> months_;
  std::vector<std::uint32_t> days_of_week_;
};

}  // namespace quorvel::core
