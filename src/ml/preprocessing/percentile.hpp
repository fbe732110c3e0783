// The percentile rule of the robust scaler and the quantile transformer, and
// the sorted column copy both take it from.
//
//   percentile(v, q)   v ascending, q in percent: 0.0 for no values, the value
//                      itself for one; else r = q / 100 * (n - 1), lo = floor(r),
//                      hi = ceil(r), each a saturating cast to a position
//                      (negative and NaN give 0) lowered to n - 1; v[lo] when
//                      lo = hi, else (1 - (r - lo)) * v[lo] + (r - lo) * v[hi].
//                      So q below 0 gives v[0], above 100 (or 1e300) v[n - 1].
//                      It does not sort and never fails.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::preprocessing {

double percentile(std::span<const double> sorted, double q) noexcept;

namespace detail {

// The value at fractional position `pos` of the ascending values (n >= 1),
// by the rule above.
double at_position(std::span<const double> sorted, double pos) noexcept;

// Column j of x, sorted ascending in the NaN-last order.
std::vector<double> sorted_column(MatrixView x, std::size_t j);

}  // namespace detail
}  // namespace quorvel::ml::preprocessing
