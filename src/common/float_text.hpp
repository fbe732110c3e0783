// The text of a float as messages and text forms show it.
//
// Pure and thread-safe.
#pragma once

#include <string>

namespace quorvel::common {

// The fewest characters that read back as the same double, written
// positionally without an exponent: 1.5 -> "1.5", 2.0 -> "2", 1e21 -> "1"
// and 21 zeros, -0.0 -> "-0"; "NaN", "inf" and "-inf" for the special values.
// A whole number past 2^53 may take more significant digits than
// shortest_float gives it, as its exact digits are as few characters
// (1e23 -> "99999999999999991611392", 2^64 -> "18446744073709551616").
// For texts handed on as data; messages use shortest_float.
std::string plain_float(double value);

// The fewest significant digits that read back as the same double, laid
// out positionally without an exponent, zeros filling in up to the point:
// 1e23 -> "1" and 23 zeros, 2^64 -> "18446744073709552000", otherwise as
// plain_float.
std::string shortest_float(double value);

// Exponent form with `decimals` digits after the point and the exponent
// written bare (no '+', no leading zeros): 0.001 at 2 -> "1.00e-3",
// 1500 at 2 -> "1.50e3", 0 -> "0.00e0"; "NaN", "inf", "-inf" as above.
// For tolerances in messages.
std::string exponent_float(double value, int decimals);
// Positional form with exactly `decimals` digits after the point, rounded
// half to even on the exact binary value: 1.25 at 1 -> "1.2", 10 at 2 ->
// "10.00"; "NaN", "inf", "-inf" as above. For figures in messages.
std::string fixed_float(double value, int decimals);
// The debug form of a float, which record renderings (`__repr__`, error
// details) show: always with a point or an exponent so it reads as a float.
// Positional with at least one fraction digit for a magnitude of 1e-4 up to
// 1e16 (and zero): 1.0 -> "1.0", -0.0 -> "-0.0", 0.25 -> "0.25"; otherwise
// scientific with the exponent's sign only when negative and no leading
// zeros: 1e-10 -> "1e-10", 1.5e16 -> "1.5e16"; "NaN", "inf" and "-inf" for
// the special values. The digits are the shortest that read back as the same
// value of the given type (so a float prints 0.1f as "0.1").
std::string debug_float(double value);
std::string debug_float(float value);

}  // namespace quorvel::common
