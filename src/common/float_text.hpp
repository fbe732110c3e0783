// The text of a float as messages and text forms show it.
//
// Pure and thread-safe.
#pragma once

#include <string>

namespace quorvel::common {

// The shortest decimal digits that read back as the same double, written
// positionally without an exponent: 1.5 -> "1.5", 2.0 -> "2", 1e21 -> "1"
// and 21 zeros, -0.0 -> "-0"; "NaN", "inf" and "-inf" for the special values.
std::string plain_float(double value);

}  // namespace quorvel::common
