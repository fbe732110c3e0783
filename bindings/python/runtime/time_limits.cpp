#include "runtime/time_limits.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/float_text.hpp"

namespace quorvel::python {

namespace {

constexpr double kTwoPow64 = 18446744073709551616.0;
// Deadlines are now + limit on a 64-bit nanosecond clock; beyond ~146 years
// a limit can never fire, so it is treated as no limit.
constexpr std::int64_t kMaxRunLimitNs = std::int64_t{1} << 62;

}  // namespace

std::optional<Seconds> limit_seconds(const std::string& field, double v) {
  if (std::isnan(v) || std::isinf(v) || v < 0) {
    frame::raise(PyExc_ValueError, field + " must be a non-negative finite number of seconds, got " + common::shortest_float(v));
    return std::nullopt;
  }
  if (v >= kTwoPow64) {
    frame::raise(PyExc_ValueError, field + " could not be converted to a Duration (got " + common::shortest_float(v) +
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

std::optional<std::chrono::nanoseconds> run_limit(const Seconds& s) noexcept {
  if (s.secs >= static_cast<std::uint64_t>(kMaxRunLimitNs / 1'000'000'000)) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(s.secs) * 1'000'000'000 + s.nanos);
}

}  // namespace quorvel::python
