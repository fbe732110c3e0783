// cosines: the cosine of every value of an array, four lanes at a time on
// CPUs with AVX2 (the baseline build elsewhere).
//
// The argument is reduced by multiples of pi/2 held in three 33-bit pieces
// (exact products for quotients below 2^19) and the result taken from the
// sine and cosine polynomials of the reduced value, so each result is
// within about one unit in the last place of the true cosine: within
// 2.3e-16 of std::cos absolutely. Values whose magnitude passes 8e5, and
// infinities and NaN, take std::cos itself (NaN for an infinity, NaN kept).
// The result of a value does not depend on its neighbours or its position.
//
// Thread-safe: it touches only the array given.
#pragma once

#include <span>

namespace quorvel::ml::linalg {

// values[i] = cos(values[i]) for every i.
void cosines(std::span<double> values) noexcept;

}  // namespace quorvel::ml::linalg
