// The one rule by which every imputer recognises a missing entry. Under a
// NaN marker an entry is missing when it is NaN; under any other marker when
// it lies strictly within machine epsilon of it (|x - marker| < 2^-52), and a
// NaN is then an ordinary value. Infinities are present under either marker
// (an infinite marker therefore matches nothing).
#pragma once

#include <cmath>
#include <limits>

namespace quorvel::ml::preprocessing {

inline constexpr double kNaNMarker = std::numeric_limits<double>::quiet_NaN();

inline bool is_missing(double x, double marker) noexcept {
  if (std::isnan(marker)) return std::isnan(x);
  return std::fabs(x - marker) < std::numeric_limits<double>::epsilon();
}

}  // namespace quorvel::ml::preprocessing
