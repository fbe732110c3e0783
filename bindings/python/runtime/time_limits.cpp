#include "runtime/time_limits.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel::python {

namespace {

constexpr double kTwoPow64 = 18446744073709551616.0;
// Deadlines are now + limit on a 64-bit nanosecond clock; beyond ~146 years
// a limit can never fire, so it is treated as no limit.
constexpr std::int64_t kMaxRunLimitNs = std::int64_t{1} << 62;

}  // namespace

std::string plain_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string float_repr(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const double mag = std::fabs(v);
  char buf[400];
  if (mag != 0 && (mag >= 1e16 || mag < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);  // "1e+16", "1.5e-05"
    auto e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::optional<Seconds> limit_seconds(const std::string& field, double v) {
  if (std::isnan(v) || std::isinf(v) || v < 0) {
    frame::raise(PyExc_ValueError, field + " must be a non-negative finite number of seconds, got " + plain_number(v));
    return std::nullopt;
  }
  if (v >= kTwoPow64) {
    frame::raise(PyExc_ValueError, field + " could not be converted to a Duration (got " + plain_number(v) +
                                       " seconds): cannot convert float seconds to Duration: value is either too "
                                       "big or NaN");
    return std::nullopt;
  }
  v = std::fabs(v);  // -0.0
  double whole = std::floor(v);
  Seconds s;
  s.secs = static_cast<std::uint64_t>(whole);
  double nanos = std::round((v - whole) * 1e9);
  if (nanos >= 1e9) {
    if (s.secs == std::numeric_limits<std::uint64_t>::max()) {
      nanos = 999'999'999;
    } else {
      ++s.secs;
      nanos = 0;
    }
  }
  s.nanos = static_cast<std::uint32_t>(nanos);
  return s;
}

std::optional<std::chrono::nanoseconds> engine_duration(const std::string& field, double v) {
  auto s = limit_seconds(field, v);
  if (!s) return std::nullopt;
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  if (s->secs >= kMaxSecs) {
    frame::raise(PyExc_ValueError, field + " is too large to represent as a duration (got " + plain_number(v) +
                                       " seconds; the limit is " + std::to_string(kMaxSecs) + " seconds)");
    return std::nullopt;
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(s->secs) * 1'000'000'000 + s->nanos);
}

std::optional<std::chrono::nanoseconds> run_limit(const Seconds& s) noexcept {
  if (s.secs >= static_cast<std::uint64_t>(kMaxRunLimitNs / 1'000'000'000)) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(s.secs) * 1'000'000'000 + s.nanos);
}

}  // namespace quorvel::python
