// The checks every fit and transform makes before arithmetic, and the rules
// that fix what a valid count, target and float parameter is across the ML
// library. All are pure functions, safe from any thread; none changes its
// input.
//
// Input data:
//   check_finite(X)                 InvalidInput "input contains NaN — preprocess with imputation or removal"
//                                   or "input contains Inf — scale or clip extreme values": the first
//                                   non-finite entry in row-major order decides; no entries pass
//   check_consistent_length(X, y)   equal and non-zero passes; both 0: InvalidInput "X has 0 samples";
//                                   else DimensionMismatch("X has {n} samples", "y has {m} samples")
//   check_no_nan(v), check_no_nan(X) check_finite's NaN text for a NaN anywhere in v (or X); infinities
//                                   pass (for data where a NaN would be silently taken as something else)
//   check_target(y)                 check_finite's two texts on a target vector; every supervised fit
//                                   runs it after checking X, so a NaN label never becomes a class
//                                   and a NaN target never a NaN model reported as fitted
//   check_dense_size(r, c)          refuses a dense result whose entry count overflows or passes the
//                                   limit (2^31 entries unless given), before allocating:
//                                   InvalidInput "{r} x {c} result is too large to allocate"
//
// Parameters:
//   check_count(name, v, least)     a count is kept as the Int given (never wrapped or truncated) and
//                                   checked at fit: below `least` gives InvalidParameter(name,
//                                   "must be >= {least}, got {v}"), above the field's range
//                                   "must be <= {max}, got {v}". Least is 0 where zero gives a defined
//                                   model (max_iter 0: the starting model), 1 where zero would give NaN,
//                                   an arbitrary class, an empty model or an endless loop
//   check_not_nan(name, v)          a float parameter that no other check refuses for NaN (or that is
//                                   tested with a comparison NaN passes): InvalidParameter(name,
//                                   "must not be NaN"), at that test's place in the fit
//
// NaN in input data gets check_finite's NaN text wherever it would silently
// be taken as something else (a class, a zero, a skipped sample); where it
// visibly comes out as NaN it passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml {

Result<void, MlError> check_finite(MatrixView x);
Result<void, MlError> check_consistent_length(MatrixView x, VectorView y);
Result<void, MlError> check_target(VectorView y);
Result<void, MlError> check_no_nan(VectorView v);
Result<void, MlError> check_no_nan(MatrixView x);

inline constexpr std::size_t kDenseSizeLimit = std::size_t{1} << 31;
Result<void, MlError> check_dense_size(std::size_t rows, std::size_t cols, std::size_t limit = kDenseSizeLimit);

// The count check of one Int parameter; gives it as the field's type T.
template <class T = std::int64_t>
Result<T, MlError> check_count(std::string_view name, std::int64_t value, std::int64_t least,
                               std::int64_t most = static_cast<std::int64_t>(
                                   std::min<std::uint64_t>(std::numeric_limits<T>::max(),
                                                           std::numeric_limits<std::int64_t>::max())));
Result<void, MlError> check_not_nan(std::string_view name, double value);

// The order of float sorts: ascending, NaN after every number (NaNs equal
// among themselves), so std::sort gets a strict weak order.
inline bool nan_last_less(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The saturating casts: truncate toward zero, clamp to the range, NaN to 0.
using core::saturating_to_int64;
// As saturating_to_int64, with every negative value (and NaN) giving 0.
std::size_t saturating_to_size(double d) noexcept;

namespace checks_detail {
MlError count_below(std::string_view name, std::int64_t value, std::int64_t least);
MlError count_above(std::string_view name, std::int64_t value, std::int64_t most);
}  // namespace checks_detail

template <class T>
Result<T, MlError> check_count(std::string_view name, std::int64_t value, std::int64_t least, std::int64_t most) {
  if (value < least) return Err(checks_detail::count_below(name, value, least));
  if (value > most) return Err(checks_detail::count_above(name, value, most));
  return static_cast<T>(value);
}

}  // namespace quorvel::ml
