// The percentile rule of the robust scaler and the quantile transformer, and
// the selection both read it through: the order statistics a NaN-last sort
// would give, found by nth_element over nested ranges (O(n log k) for k
// positions), not by sorting.
//
//   percentile(v, q)   v ascending, q in percent: 0.0 for no values, the value
//                      itself for one; else r = q / 100 * (n - 1), lo = floor(r),
//                      hi = ceil(r), each a saturating cast to a position
//                      (negative and NaN give 0) lowered to n - 1; v[lo] when
//                      lo = hi, else (1 - (r - lo)) * v[lo] + (r - lo) * v[hi].
//                      So q below 0 gives v[0], above 100 (or 1e300) v[n - 1].
//                      It does not sort and never fails.
#pragma once

#include <cmath>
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

// Every column of x, unsorted, read in one pass over the rows (a pass per
// column would read each cache line of a row-major x once per column).
std::vector<std::vector<double>> columns_of(MatrixView x);

// The values at fractional positions `pos` (each by at_position's rule) of
// `v` as sorted in the NaN-last order, by selection; `v` (n >= 1) is
// reordered.
std::vector<double> values_at_positions(std::vector<double>& v, const std::vector<double>& pos);

// The two positions at_position reads for `pos` in n >= 1 values.
struct Ranks {
  std::size_t lo;
  std::size_t hi;
};
Ranks ranks_at(std::size_t n, double pos) noexcept;

// The values that sorting `v` in the NaN-last order would put at each of the
// ascending, distinct `positions`, by selection instead of a full sort
// (O(n log k) for k positions); `v` is reordered.
std::vector<double> select_positions(std::vector<double>& v, const std::vector<std::size_t>& positions);

// at_position over the selected values: `value_at(p)` gives the value at
// sorted position p (one of those ranks_at names).
template <class ValueAt>
double at_position_of(std::size_t n, double pos, ValueAt value_at) {
  const Ranks r = ranks_at(n, pos);
  if (r.lo == r.hi) return value_at(r.lo);
  const double f = pos - std::floor(pos);
  return (1.0 - f) * value_at(r.lo) + f * value_at(r.hi);
}

}  // namespace detail
}  // namespace quorvel::ml::preprocessing
