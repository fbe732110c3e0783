#include "common/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvel::common {

std::string plain_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The fixed form of the smallest subnormal is a little over 320 characters.
  std::array<char, 400> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

}  // namespace quorvel::common
