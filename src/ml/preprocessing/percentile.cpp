#include "ml/preprocessing/percentile.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"

namespace quorvel::ml::preprocessing {

double percentile(std::span<const double> sorted, double q) noexcept {
  if (sorted.empty()) return 0.0;
  if (sorted.size() == 1) return sorted[0];
  return detail::at_position(sorted, q / 100.0 * static_cast<double>(sorted.size() - 1));
}

namespace detail {

double at_position(std::span<const double> sorted, double pos) noexcept {
  const std::size_t last = sorted.size() - 1;
  const double floor_pos = std::floor(pos);
  const std::size_t lo = std::min(saturating_to_size(floor_pos), last);
  const std::size_t hi = std::min(saturating_to_size(std::ceil(pos)), last);
  if (lo == hi) return sorted[lo];
  // Both are in range here (a clamped end makes lo = hi), so lo = floor(pos).
  const double f = pos - floor_pos;
  return (1.0 - f) * sorted[lo] + f * sorted[hi];
}

std::vector<double> sorted_column(MatrixView x, std::size_t j) {
  std::vector<double> v(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) v[i] = x(i, j);
  std::sort(v.begin(), v.end(), nan_last_less);
  return v;
}

}  // namespace detail
}  // namespace quorvel::ml::preprocessing
