#include "nodes/edge/resource_numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace quorvel::nodes::edge {

std::string fixed_text(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest finite double has 309 integer digits; the decimals asked
  // for here are a handful.
  std::array<char, 400> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc{}) return "NaN";
  return std::string(buf.data(), r.ptr);
}

std::int64_t ceil_to_count(double value) noexcept {
  if (std::isnan(value)) return 0;
  const double up = std::ceil(value);
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (up >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (up < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(up);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

core::Value finite_or_null(double value) { return std::isfinite(value) ? core::Value(value) : core::Value(); }

}  // namespace quorvel::nodes::edge
