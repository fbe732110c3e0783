#include "common/time/utc_date_time.hpp"

#include <array>
#include <cstring>


namespace quorvel::common::time {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::uint64_t>(y - era * 400);
  const std::uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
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
  const std::int64_t secs = floor_div(ns, kNanosPerSecond);
  return UtcDateTime{secs, static_cast<std::uint32_t>(ns - secs * kNanosPerSecond)};
}

std::optional<UtcDateTime> UtcDateTime::from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                                   unsigned minute, unsigned second, std::uint32_t nanos) noexcept {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59 || nanos >= kNanosPerSecond) return std::nullopt;
  const std::int64_t secs = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return UtcDateTime{secs, nanos};
}

namespace {

// How many fraction digits a text form writes.
enum class Fraction { Fewest, Six, Nine };

// The two decimal digits of 0..99.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// `width` decimal digits of `v`, zero-padded (v < 10^width), two at a
// time: every stamp writes eighteen of them, twice per ledger entry.
char* put_digits(char* p, std::uint64_t v, int width) {
  int i = width;
  for (; i >= 2; i -= 2) {
    std::memcpy(p + i - 2, kDigitPairs.data() + 2 * (v % 100), 2);
    v /= 100;
  }
  if (i == 1) p[0] = static_cast<char>('0' + v % 10);
  return p + width;
}

// Appends the date, `separator`, the time of day, the fraction and `zone`.
// Written digit by digit into the caller's text: every ledger entry and
// record stamp passes here, where snprintf's format parsing and a
// temporary text per stamp were most of the cost.
void append_date_time(const UtcDateTime& t, char separator, Fraction fraction, std::string_view zone,
                      std::string& out) {
  const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
  const std::int64_t sod = t.seconds - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);

  char buf[64];
  char* p = buf;
  if (c.year >= 0 && c.year <= 9999) {
    p = put_digits(p, static_cast<std::uint64_t>(c.year), 4);
  } else {
    // A sign, then at least four digits.
    *p++ = c.year < 0 ? '-' : '+';
    const std::uint64_t magnitude =
        c.year < 0 ? static_cast<std::uint64_t>(-(c.year + 1)) + 1 : static_cast<std::uint64_t>(c.year);
    int width = 4;
    for (std::uint64_t limit = 10'000; magnitude >= limit && width < 20; limit *= 10) ++width;
    p = put_digits(p, magnitude, width);
  }
  *p++ = '-';
  p = put_digits(p, c.month, 2);
  *p++ = '-';
  p = put_digits(p, c.day, 2);
  *p++ = separator;
  p = put_digits(p, static_cast<std::uint64_t>(sod / 3600), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<std::uint64_t>(sod / 60 % 60), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<std::uint64_t>(sod % 60), 2);
  const std::uint32_t nanos = t.nanos;
  auto fraction_digits = [&](std::uint64_t value, int width) {
    *p++ = '.';
    p = put_digits(p, value, width);
  };
  switch (fraction) {
    case Fraction::Six: fraction_digits(nanos / 1'000, 6); break;
    case Fraction::Nine: fraction_digits(nanos, 9); break;
    case Fraction::Fewest:
      if (nanos == 0) break;
      if (nanos % 1'000'000 == 0) {
        fraction_digits(nanos / 1'000'000, 3);
      } else if (nanos % 1'000 == 0) {
        fraction_digits(nanos / 1'000, 6);
      } else {
        fraction_digits(nanos, 9);
      }
      break;
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
  out += zone;
}

std::string date_time_text(const UtcDateTime& t, char separator, Fraction fraction, std::string_view zone) {
  std::string out;
  append_date_time(t, separator, fraction, zone, out);
  return out;
}

}  // namespace

std::string UtcDateTime::to_rfc3339() const { return date_time_text(*this, 'T', Fraction::Fewest, "Z"); }

std::string UtcDateTime::to_rfc3339_offset() const {
  return date_time_text(*this, 'T', Fraction::Fewest, "+00:00");
}

std::string UtcDateTime::to_rfc3339_nanos() const { return date_time_text(*this, 'T', Fraction::Nine, "Z"); }

std::string UtcDateTime::to_rfc3339_micros_offset() const {
  return date_time_text(*this, 'T', Fraction::Six, "+00:00");
}

void UtcDateTime::append_rfc3339_micros_offset(std::string& out) const {
  append_date_time(*this, 'T', Fraction::Six, "+00:00", out);
}

std::string UtcDateTime::to_display_utc() const { return date_time_text(*this, ' ', Fraction::Fewest, " UTC"); }

namespace {

constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTrailing = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// A cursor over the text; each read reports the first reason it fails for.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) noexcept : s_(text) {}

  bool at_end() const noexcept { return pos_ >= s_.size(); }
  char peek() const noexcept { return s_[pos_]; }
  void skip() noexcept { ++pos_; }

  // Exactly `n` decimal digits.
  bool digits(int n, unsigned& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (at_end()) return fail(kTooShort);
      const char c = s_[pos_];
      if (c < '0' || c > '9') return fail(kInvalid);
      out = out * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return true;
  }
  // `n` digits no greater than `max`.
  bool field(int n, unsigned min, unsigned max, unsigned& out) {
    if (!digits(n, out)) return false;
    return (out >= min && out <= max) || fail(kOutOfRange);
  }
  // One of `chars`.
  bool expect(std::string_view chars) {
    if (at_end()) return fail(kTooShort);
    if (chars.find(s_[pos_]) == std::string_view::npos) return fail(kInvalid);
    ++pos_;
    return true;
  }
  // Consumes "UTC" in any letter case, optionally after one space.
  bool utc_zone() noexcept {
    std::size_t p = pos_;
    if (p < s_.size() && s_[p] == ' ') ++p;
    if (s_.size() - p < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
      const char c = static_cast<char>(s_[p + i] | 0x20);
      if (c != "utc"[i]) return false;
    }
    pos_ = p + 3;
    return true;
  }
  bool fail(std::string_view reason) {
    reason_ = reason;
    return false;
  }
  std::string_view reason() const noexcept { return reason_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::string_view reason_;
};

}  // namespace

Result<UtcDateTime, std::string> UtcDateTime::parse_rfc3339(std::string_view text, Rfc3339ParseOptions options) {
  Rfc3339Reader r(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int64_t offset_secs = 0;
  bool ok = r.digits(4, year) && r.expect("-") && r.field(2, 1, 12, month) && r.expect("-") &&
            r.field(2, 1, 31, day) && r.expect("Tt ") && r.field(2, 0, 23, hour) && r.expect(":") &&
            r.field(2, 0, 59, minute) && r.expect(":") && r.field(2, 0, 60, second);
  if (ok && !r.at_end() && r.peek() == '.') {
    r.skip();
    if (r.at_end()) {
      ok = r.fail(kTooShort);
    } else if (r.peek() < '0' || r.peek() > '9') {
      ok = r.fail(kInvalid);
    }
    std::uint32_t scale = 100'000'000;
    while (ok && !r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
      nanos += static_cast<std::uint32_t>(r.peek() - '0') * scale;
      scale /= 10;
      r.skip();
    }
  }
  if (ok) {
    if (r.at_end()) {
      ok = r.fail(kTooShort);
    } else if (r.peek() == 'Z' || r.peek() == 'z') {
      r.skip();
    } else if (options.accept_utc_zone && r.utc_zone()) {
      // "UTC" in any case, or " UTC" as the display form writes it.
    } else if (r.peek() == '+' || r.peek() == '-') {
      const bool negative = r.peek() == '-';
      r.skip();
      unsigned oh = 0, om = 0;
      ok = r.field(2, 0, 23, oh) && r.expect(":") && r.field(2, 0, 59, om);
      offset_secs = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
      ok = r.fail(kInvalid);
    }
  }
  if (ok && !r.at_end()) ok = r.fail(kTrailing);
  if (!ok) return Err(std::string(r.reason()));
  if (second == 60) return Err(std::string(kOutOfRange));
  auto local = from_civil(year, month, day, hour, minute, second, nanos);
  if (!local) return Err(std::string(kOutOfRange));
  return local->plus(std::chrono::seconds(-offset_secs));
}

UtcDateTime UtcDateTime::plus(std::chrono::nanoseconds d) const noexcept {
  const std::int64_t whole = floor_div(d.count(), kNanosPerSecond);
  std::int64_t ns = static_cast<std::int64_t>(nanos) + (d.count() - whole * kNanosPerSecond);
  std::int64_t secs = seconds + whole;
  if (ns >= kNanosPerSecond) {
    ns -= kNanosPerSecond;
    ++secs;
  }
  return UtcDateTime{secs, static_cast<std::uint32_t>(ns)};
}

__int128 nanoseconds_between(const UtcDateTime& a, const UtcDateTime& b) noexcept {
  const __int128 secs = static_cast<__int128>(a.seconds) - b.seconds;
  return secs * kNanosPerSecond + (static_cast<std::int64_t>(a.nanos) - static_cast<std::int64_t>(b.nanos));
}

}  // namespace quorvel::common::time
