/*
 * Converts between calendar dates, system clock times and a count of seconds plus nanoseconds
 * since 1970, and formats instants as text. Calendar work goes through a day number, with
 * days_from_civil and civil_from_days as inverses. Division rounds down throughout, so instants
 * before 1970 keep a non-negative nanosecond part and time of day.
 */
#include "stores/audit/utc_date_time.hpp"

#include <cstdio>

namespace quorvel::stores {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and year 399
  // within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::uint64_t>(y - era * 400);
  const std::uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01 that is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Reverses days_from_civil: day 0 becomes 719468, which is era 4, day 135080, year 369 of the era
// and day 306 from March, giving 1970-01-01.
constexpr Civil civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  // The corrections remove the leap days counted so far, so that dividing by 365 does not run into
  // the next year early.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{y + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap(std::int64_t y) noexcept { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Floor division and its non-negative remainder.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

UtcDateTime UtcDateTime::from_system(std::chrono::system_clock::time_point t) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Rounding down keeps nanos in range before 1970: -1 ns becomes second -1 with 999999999 ns.
  const std::int64_t secs = floor_div(ns, kNanosPerSecond);
  return UtcDateTime{secs, static_cast<std::uint32_t>(ns - secs * kNanosPerSecond)};
}

std::optional<UtcDateTime> UtcDateTime::from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                                   unsigned minute, unsigned second, std::uint32_t nanos) noexcept {
  // The month has to be checked before days_in_month, which uses it as an array index.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59 || nanos >= kNanosPerSecond) return std::nullopt;
  const std::int64_t secs = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return UtcDateTime{secs, nanos};
}

std::string UtcDateTime::to_rfc3339() const {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  // Lies in 0 to 86399 even for negative seconds: -1 is day -1 at 86399, printed as
  // 1969-12-31T23:59:59Z.
  const std::int64_t sod = seconds - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);

  char buf[64];
  int n = 0;
  if (c.year >= 0 && c.year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
  } else {
    // The width of 5 includes the sign, so -1 prints as -0001.
    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
  }
  n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "-%02u-%02uT%02lld:%02lld:%02lld", c.month,
                     c.day, static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                     static_cast<long long>(sod % 60));
  if (nanos != 0) {
    const auto rest = sizeof buf - static_cast<std::size_t>(n);
    // Tries the coarsest unit first: 250000000 prints as .250, 1000 as .000001 and 1 as
    // .000000001.
    if (nanos % 1'000'000 == 0) {
      n += std::snprintf(buf + n, rest, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n += std::snprintf(buf + n, rest, ".%06u", nanos / 1'000);
    } else {
      n += std::snprintf(buf + n, rest, ".%09u", nanos);
    }
  }
  std::string out(buf, static_cast<std::size_t>(n));
  out += 'Z';
  return out;
}

UtcDateTime UtcDateTime::plus(std::chrono::nanoseconds d) const noexcept {
  const std::int64_t whole = floor_div(d.count(), kNanosPerSecond);
  std::int64_t ns = static_cast<std::int64_t>(nanos) + (d.count() - whole * kNanosPerSecond);
  std::int64_t secs = seconds + whole;
  // One carry is enough, as both parts are below a second. Adding -1 ns to second 5 gives whole -1
  // and remainder 999999999, so second 4 and no carry.
  if (ns >= kNanosPerSecond) {
    ns -= kNanosPerSecond;
    ++secs;
  }
  return UtcDateTime{secs, static_cast<std::uint32_t>(ns)};
}

__int128 nanoseconds_between(const UtcDateTime& a, const UtcDateTime& b) noexcept {
  const __int128 secs = static_cast<__int128>(a.seconds) - b.seconds;
  // The nanos are made signed before subtracting, since the unsigned difference would wrap: 5 s
  // minus 4.999999999 s is 1000000000 - 999999999 = 1.
  return secs * kNanosPerSecond + (static_cast<std::int64_t>(a.nanos) - static_cast<std::int64_t>(b.nanos));
}

}  // namespace quorvel::stores
