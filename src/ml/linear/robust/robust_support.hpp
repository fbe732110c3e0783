// What the three robust fits share inside this folder: the opening checks
// and the upper-middle element the Huber scale and the RANSAC threshold
// read. Not part of the interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/estimator.hpp"
#include "ml/linear/numerics.hpp"

namespace quorvel::ml::linear::robust_detail {

// check_fit_inputs, the count, then sample_weight (read by none of them).
inline Result<std::uint64_t, MlError> open_fit(MatrixView x, VectorView y, std::string_view count_name,
                                               std::int64_t count, const FitOptions& options) {
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY_ASSIGN(const auto checked, check_count<std::uint64_t>(count_name, count, 0));
  if (options.sample_weight) QV_TRY(check_sample_weight(*options.sample_weight, x.rows(), false));
  return checked;
}

// The element at position floor(n/2) of `values` sorted ascending with NaN
// last (the upper of the two middle ones for an even count, no averaging);
// 0.0 for none. Reorders `values`.
inline double upper_middle(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end(), nan_last_less);
  return *middle;
}

}  // namespace quorvel::ml::linear::robust_detail
