/*
 * Turns cron text into six lists of allowed numbers and answers questions about times from those
 * lists. parse() splits the text and hands each piece to parse_field(), which returns its values
 * sorted and without repeats; the binary searches in the matching code depend on that order.
 * matches_at() breaks a time into calendar fields and looks each one up. next_after() walks
 * forward over days, skipping whole months that are not listed, and lets first_time_of_day()
 * choose the time within a day that fits.
 */
#include "core/schedule/cron_expression.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <date/date.h>

#include "common/white_space.hpp"

namespace quorvel::core {
namespace {

using common::split_white_space;
using common::trim_white_space;
using FieldResult = Result<std::vector<std::uint32_t>, std::string>;

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept {
  // One plus sign is dropped; in "++5" the second one then fails the digit test, and a lone "+" is
  // caught as empty below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The position is the value, with Sunday at 0, which agrees with c_encoding() used for weekdays
// below.
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

std::optional<std::uint32_t> day_name(std::string_view text) noexcept {
  if (text.size() != 3) return std::nullopt;
  std::array<char, 3> lower{};
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = text[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view l(lower.data(), lower.size());
  for (std::size_t i = 0; i < kDayNames.size(); ++i) {
    if (kDayNames[i] == l) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// Names are tried before numbers and get the same range check, so "sun" as a day of month becomes
// 0 and fails with "value 0 out of range [1, 31]".
Result<std::uint32_t, std::string> parse_single(std::string_view text, std::uint32_t min, std::uint32_t max) {
  std::optional<std::uint32_t> value = day_name(text);
  if (!value) value = parse_u32(text);
  if (!value) return Err("invalid value: " + std::string(text));
  if (*value < min || *value > max) {
    return Err("value " + std::to_string(*value) + " out of range [" + std::to_string(min) + ", " +
               std::to_string(max) + "]");
  }
  return *value;
}

// Appends low, low + step, ... up to high. 64-bit arithmetic: neither a
// step near 2^32 nor high == UINT32_MAX can wrap and loop forever.
void append_series(std::vector<std::uint32_t>& out, std::uint64_t low, std::uint64_t high, std::uint64_t step) {
  // The step must not be 0, or the loop would not end; parse_field() rejects that before calling.
  for (std::uint64_t v = low; v <= high; v += step) out.push_back(static_cast<std::uint32_t>(v));
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v) noexcept {
  return std::binary_search(list.begin(), list.end(), v);
}

// The first second of the day at or after `from` (seconds since midnight)
// whose hour, minute and second are all listed.
std::optional<std::uint32_t> first_time_of_day(const CronExpression& cron, std::uint32_t from) noexcept {
  const std::uint32_t h0 = from / 3600;
  const std::uint32_t m0 = from / 60 % 60;
  const std::uint32_t s0 = from % 60;
  const auto& hours = cron.hours();
  const auto& minutes = cron.minutes();
  const auto& seconds = cron.seconds();
  // The lower limits for minute and second apply just while the search is still in the starting
  // hour and minute; after that they drop to 0. With hours {10, 12}, minutes {0, 15}, seconds {0}
  // and from = 36930 (10:15:30), hour 10 and minute 15 leave no second at or after 30, so hour 12
  // is tried from minute 0 and the result is 43200 (12:00:00).
  for (auto h = std::lower_bound(hours.begin(), hours.end(), h0); h != hours.end(); ++h) {
    const std::uint32_t m_from = *h == h0 ? m0 : 0;
    for (auto m = std::lower_bound(minutes.begin(), minutes.end(), m_from); m != minutes.end(); ++m) {
      const std::uint32_t s_from = (*h == h0 && *m == m0) ? s0 : 0;
      const auto s = std::lower_bound(seconds.begin(), seconds.end(), s_from);
      if (s != seconds.end()) return *h * 3600 + *m * 60 + *s;
    }
  }
  return std::nullopt;
}

struct FieldBounds {
  std::uint32_t min;
  std::uint32_t max;
};
// The order must be that of the fields array in parse(), which pairs the two by index.
constexpr std::array<FieldBounds, 6> kFieldBounds = {{{0, 59}, {0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}}};

// Days in one Gregorian cycle; month, day of month and weekday all repeat
// with this period, so a day that matches exists within it or never.
constexpr int kCycleDays = 146097;

}  // namespace

Result<std::vector<std::uint32_t>, std::string> CronExpression::parse_field(std::string_view text, std::uint32_t min,
                                                                            std::uint32_t max) {
  std::vector<std::uint32_t> values;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    // An empty part is not skipped: "1," yields a second, empty part that fails as an invalid
    // value.
    const std::string_view part =
        trim_white_space(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));

    if (part == "*") {
      append_series(values, min, max, 1);
    } else if (part.starts_with("*/")) {
      const std::optional<std::uint32_t> step = parse_u32(part.substr(2));
      if (!step) return Err("invalid step: " + std::string(part));
      if (*step == 0) return Err(std::string("step cannot be 0"));
      append_series(values, min, max, *step);
    } else if (const std::size_t dash = part.find('-'); dash != std::string_view::npos) {
      // "-5" lands here with an empty low end and is rejected. Both ends are checked before they
      // are compared, so "fri-mon" (5 to 1) is accepted but adds nothing.
      const std::string_view low_text = part.substr(0, dash);
      const std::string_view rest = part.substr(dash + 1);
      const std::string_view high_text = rest.substr(0, rest.find('-'));  // past a second '-' is ignored
      QV_TRY_ASSIGN(const std::uint32_t low, parse_single(low_text, min, max));
      QV_TRY_ASSIGN(const std::uint32_t high, parse_single(high_text, min, max));
      if (low <= high) append_series(values, low, high, 1);
    } else {
      QV_TRY_ASSIGN(const std::uint32_t value, parse_single(part, min, max));
      values.push_back(value);
    }

    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // Parts may overlap or come in any order: "5,1-3,2" becomes 1, 2, 3, 5.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

Result<CronExpression, SchedulerError> CronExpression::parse(std::string_view text) {
  const std::vector<std::string_view> pieces = split_white_space(text);
  if (pieces.size() != 6) {
    return Err(SchedulerError::invalid_cron("expected 6 fields, got " + std::to_string(pieces.size())));
  }
  CronExpression cron;
  std::vector<std::uint32_t>* const fields[6] = {&cron.seconds_, &cron.minutes_, &cron.hours_,
                                                 &cron.days_of_month_, &cron.months_, &cron.days_of_week_};
  for (std::size_t i = 0; i < 6; ++i) {
    auto field = parse_field(pieces[i], kFieldBounds[i].min, kFieldBounds[i].max);
    if (!field) return Err(SchedulerError::invalid_cron(std::move(field).error()));
    *fields[i] = std::move(field).value();
  }
  return cron;
}

bool CronExpression::matches(std::uint32_t second, std::uint32_t minute, std::uint32_t hour,
                             std::uint32_t day_of_month, std::uint32_t month,
                             std::uint32_t day_of_week) const noexcept {
  return contains(seconds_, second) && contains(minutes_, minute) && contains(hours_, hour) &&
         contains(days_of_month_, day_of_month) && contains(months_, month) && contains(days_of_week_, day_of_week);
}

bool CronExpression::matches_at(std::chrono::sys_seconds t) const noexcept {
  // floor rounds towards the past, so times before 1970 still get a time of day from 0 up: one
  // second before the epoch is 23:59:59 of the day before.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> tod{t - day};
  return matches(static_cast<std::uint32_t>(tod.seconds().count()), static_cast<std::uint32_t>(tod.minutes().count()),
                 static_cast<std::uint32_t>(tod.hours().count()), static_cast<unsigned>(ymd.day()),
                 static_cast<unsigned>(ymd.month()), date::weekday{day}.c_encoding());
}

bool CronExpression::never_matches() const noexcept {
  return seconds_.empty() || minutes_.empty() || hours_.empty() || days_of_month_.empty() || months_.empty() ||
         days_of_week_.empty();
}

std::optional<std::chrono::sys_seconds> CronExpression::next_after(std::chrono::sys_seconds t) const {
  // Without this exit an empty time list would cost a walk over the whole cycle before giving the
  // same answer.
  if (never_matches()) return std::nullopt;
  // Keeps every day inside date::year's range and t + 1s from overflowing.
  const date::sys_days lowest{date::year{-32000} / 1 / 1};
  const date::sys_days highest{date::year{32000} / 1 / 1};
  if (t < lowest || t >= highest) return std::nullopt;

  // The added second makes the result strictly later than t. It may also move the start to the
  // next day: from 23:59:59 the search begins at midnight.
  const std::chrono::sys_seconds start = t + std::chrono::seconds{1};
  const date::sys_days first_day = date::floor<date::days>(start);
  // The last day is included on purpose: it has the same date and weekday as the first day, whose
  // times before `from` were not searched.
  const date::sys_days last_day = std::min(first_day + date::days{kCycleDays}, highest);
  auto from = static_cast<std::uint32_t>((start - first_day).count());

  date::sys_days day = first_day;
  while (day <= last_day) {
    const date::year_month_day ymd{day};
    if (!contains(months_, static_cast<unsigned>(ymd.month()))) {
      // Adding a month to a year and month rolls over the year, so a day in December leads to 1
      // January. The new day is searched from midnight, hence from = 0.
      day = date::sys_days{(ymd.year() / ymd.month() + date::months{1}) / 1};
      from = 0;
      continue;
    }
    if (contains(days_of_month_, static_cast<unsigned>(ymd.day())) &&
        contains(days_of_week_, date::weekday{day}.c_encoding())) {
      // No time may be left on the first day, and then the walk goes on. From midnight a time is
      // always found, since no list is empty here.
      if (const auto tod = first_time_of_day(*this, from)) return day + std::chrono::seconds{*tod};
    }
    day += date::days{1};
    from = 0;
  }
  return std::nullopt;
}

}  // namespace quorvel::core
