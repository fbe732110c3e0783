// The arithmetic the resource nodes share: number texts with a fixed count
// of decimals, the ceiling conversion of a float to an instance count and
// saturating integer steps. Instance counts come from workflow inputs and
// may be anything a 64-bit integer holds, so every step clamps at the
// limits instead of overflowing.
//
// All functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/value/value.hpp"

namespace quorvel::nodes::edge {

// `value` with exactly `decimals` digits after the point (none and no point
// for 0). Rounding is that of the exact binary value to the nearest text,
// a tie going to the even digit (2.5 gives "2", 0.25 gives "0.2"), the same
// rule for every count of decimals. NaN is "NaN", the infinities "inf" and
// "-inf"; a negative zero keeps its sign.
std::string fixed_text(double value, int decimals);

// Rounds up to a whole number and converts with saturation: above the
// largest integer gives the largest, below the smallest the smallest, NaN 0.
std::int64_t ceil_to_count(double value) noexcept;

// a + b clamped to the 64-bit limits.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept;

// A float for an output object: null when it is not finite.
core::Value finite_or_null(double value);

}  // namespace quorvel::nodes::edge
