/*
 * Converts between instants and the text labels that name billing periods. make goes from seconds
 * to a civil date and writes the label by hand; window_start goes the other way, splitting the
 * label and parsing its numbers. Labels from elsewhere are stored unchecked, so window_start is
 * where a malformed one shows up, as nullopt.
 */
#include "governance/metering/period_bucket.hpp"

#include <charconv>

#include "common/quote.hpp"

namespace quorvel::governance::metering {

namespace {

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
  unsigned hour;
};

// Division rounding down, where C++ rounds toward zero: second -1 belongs to day -1, not day 0.
// Without it, instants before 1970 would get the wrong day and a negative hour.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The proleptic Gregorian date of a day count since 1970-01-01.
Civil civil_of(const common::time::UtcDateTime& t) noexcept {
  const std::int64_t days = floor_div(t.seconds, 86400);
  const auto hour = static_cast<unsigned>((t.seconds - days * 86400) / 3600);
  // Shifts the count to start at 0000-03-01. With years beginning in March the leap day comes
  // last, and every 400-year era has 146097 days.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Traced for 2026-01-15, day 20468: z is 739936, era 5, doe 9451, yoe 25, y 2025, doy 320, mp
  // 10, giving day 15 and month 1.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year:
  // 2025 becomes 2026 in that trace.
  return {m <= 2 ? y + 1 : y, m, d, hour};
}

// A decimal number with an optional leading sign ('-' only when signed).
template <class T>
std::optional<T> read_number(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  T value{};
  // from_chars takes no '+', which is why the sign is stripped first. Stopping before the end of
  // the text, as in "12x", or a value too large for T is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? static_cast<T>(-value) : value;
}

struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// In "-0044-03-15" the last two dashes are at 8 and 5, leaving "-0044" as the year. A dash at
// position 0 can only be a sign, so "-03-15" is refused for having no year.
std::optional<Date> read_date(std::string_view text) {
  // The year may carry a '-' of its own, so the split is from the right.
  const auto second = text.rfind('-');
  if (second == std::string_view::npos || second == 0) return std::nullopt;
  const auto first = text.rfind('-', second - 1);
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  auto year = read_number<std::int64_t>(text.substr(0, first), true);
  auto month = read_number<unsigned>(text.substr(first + 1, second - first - 1), false);
  auto day = read_number<unsigned>(text.substr(second + 1), false);
  if (!year || !month || !day) return std::nullopt;
  return Date{*year, *month, *day};
}

}  // namespace

std::string_view granularity_name(Granularity g) noexcept { return g == Granularity::Day ? "day" : "hour"; }

Result<Granularity, std::string> parse_granularity(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "hour") return Granularity::Hour;
  if (lower == "day") return Granularity::Day;
  // The message quotes the lower-cased text, so "Week" is reported as "week".
  return Err("invalid metering granularity " + common::quoted(lower) + ": expected 'hour' or 'day'");
}

namespace {

// Holds for 0 to 99 only; the month, day and hour passed here stay within that.
void append_two_digits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

// Written by hand: this runs once per recorded event.
PeriodBucket PeriodBucket::make(const common::time::UtcDateTime& instant, Granularity granularity) {
  const Civil c = civil_of(instant);
  std::string label;
  label.reserve(16);
  // Four digits at least, the sign outside them.
  if (c.year < 0) label += '-';
  const std::string digits = std::to_string(c.year < 0 ? -c.year : c.year);
  // Year 44 becomes "0044" and year -44 becomes "-0044".
  if (digits.size() < 4) label.append(4 - digits.size(), '0');
  label += digits;
  label += '-';
  append_two_digits(label, c.month);
  label += '-';
  append_two_digits(label, c.day);
  if (granularity == Granularity::Hour) {
    label += 'T';
    append_two_digits(label, c.hour);
  }
  return PeriodBucket(std::move(label), granularity);
}

std::optional<common::time::UtcDateTime> PeriodBucket::window_start() const {
  std::string_view text = label_;
  unsigned hour = 0;
  if (granularity_ == Granularity::Hour) {
    const auto t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    auto h = read_number<unsigned>(text.substr(t + 1), false);
    // The hour is checked here, while month and day ranges are left to from_civil.
    if (!h || *h > 23) return std::nullopt;
    hour = *h;
    text = text.substr(0, t);
  }
  auto date = read_date(text);
  if (!date) return std::nullopt;
  return common::time::UtcDateTime::from_civil(date->year, date->month, date->day, hour);
}

}  // namespace quorvel::governance::metering
