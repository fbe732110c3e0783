// Percent-decoding of URL parts the way libpq and browsers read them: "%XY"
// with two hex digits is that byte; anything else, "+" and a stray "%"
// included, stays as it is. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common {

std::string percent_decode(std::string_view text);

}  // namespace quorvel::common
