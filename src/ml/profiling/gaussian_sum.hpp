// The density's inner sum, Σ_j exp(−((g − v_j)/h)² / 2) over a run of
// values, with an exponential of our own written on vector types (Cody–Waite
// reduction, a degree-13 Taylor polynomial, the scale by 2^n in two exact
// halves so the subnormal range rounds once): within 2 ulp of the library's
// exp per term, and 0 exactly where the library's would underflow to 0.
// Compiled for AVX2 and for the baseline, chosen at load time; the
// lanes are summed in a fixed order, so a result never depends on threads.
// Internal.
#pragma once

#include <cstddef>

namespace quorvel::ml::profiling::detail {

double gaussian_sum(const double* values, std::size_t count, double g, double h);

}  // namespace quorvel::ml::profiling::detail
