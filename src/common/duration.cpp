/*
 * Formats a length of time as an integer part, a trimmed fraction and one unit. The chrono
 * overload splits its count and calls the two-argument one, which carries excess nanoseconds into
 * the seconds before it picks the unit.
 */
#include "common/duration.hpp"

#include <charconv>
#include <limits>

namespace quorvel::common {

namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

void append_duration_int(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Appends ".ddd" for `frac` written with `width` digits, trailing zeros
// dropped; nothing when `frac` is zero.
void append_duration_fraction(std::string& out, std::uint32_t frac, int width) {
  if (frac == 0) return;
  char digits[9];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  // A nonzero `frac` leaves a nonzero digit to stop the loop: 50 at width 3 gives "050", then
  // ".05".
  int len = width;
  while (digits[len - 1] == '0') --len;
  out.push_back('.');
  out.append(digits, static_cast<std::size_t>(len));
}

}  // namespace

std::string format_duration(std::uint64_t seconds, std::uint32_t subsec_nanos) {
  if (subsec_nanos >= kNanosPerSecond) {
    const std::uint64_t carry = subsec_nanos / kNanosPerSecond;
    subsec_nanos %= kNanosPerSecond;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Compares before adding so the sum cannot wrap; it stops at the maximum. 1 s with
    // 2'500'000'000 ns becomes 3 s and 500'000'000 ns, "3.5s".
    seconds = seconds > max - carry ? max : seconds + carry;
  }

  std::string out;
  if (seconds > 0) {
    append_duration_int(out, seconds);
    append_duration_fraction(out, subsec_nanos, 9);
    out += "s";
  } else if (subsec_nanos >= 1'000'000) {
    append_duration_int(out, subsec_nanos / 1'000'000);
    append_duration_fraction(out, subsec_nanos % 1'000'000, 6);
    out += "ms";
  } else if (subsec_nanos >= 1'000) {
    append_duration_int(out, subsec_nanos / 1'000);
    append_duration_fraction(out, subsec_nanos % 1'000, 3);
    out += "\u00b5s";
  } else {
    append_duration_int(out, subsec_nanos);
    out += "ns";
  }
  return out;
}

std::string format_duration(std::chrono::nanoseconds d) {
  const auto n = d.count();
  // Returning here keeps a negative count from wrapping in the unsigned cast; the text is "0ns".
  if (n <= 0) return format_duration(0, 0);
  const auto u = static_cast<std::uint64_t>(n);
  return format_duration(u / kNanosPerSecond, static_cast<std::uint32_t>(u % kNanosPerSecond));
}

}  // namespace quorvel::common
