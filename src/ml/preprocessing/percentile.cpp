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

Ranks ranks_at(std::size_t n, double pos) noexcept {
  const std::size_t last = n - 1;
  return {std::min(saturating_to_size(std::floor(pos)), last), std::min(saturating_to_size(std::ceil(pos)), last)};
}

// Both ranks are in range when they differ (a clamped end makes them equal),
// so the lower one is floor(pos) there.
double at_position(std::span<const double> sorted, double pos) noexcept {
  return at_position_of(sorted.size(), pos, [&](std::size_t p) { return sorted[p]; });
}

std::vector<double> select_positions(std::vector<double>& v, const std::vector<std::size_t>& positions) {
  std::vector<double> out(positions.size());
  // Select the middle wanted position of a range, then each side's wanted
  // positions within its side; a range's positions are a contiguous run of
  // `positions`. The explicit stack holds at most about log2(k) ranges.
  struct Range {
    std::size_t begin, end;    // of v
    std::size_t first, last;   // of positions, [first, last)
  };
  std::vector<Range> stack;
  if (!positions.empty()) stack.push_back({0, v.size(), 0, positions.size()});
  while (!stack.empty()) {
    const Range r = stack.back();
    stack.pop_back();
    const std::size_t mid = r.first + (r.last - r.first) / 2;
    const std::size_t p = positions[mid];
    std::nth_element(v.begin() + static_cast<std::ptrdiff_t>(r.begin), v.begin() + static_cast<std::ptrdiff_t>(p),
                     v.begin() + static_cast<std::ptrdiff_t>(r.end), nan_last_less);
    out[mid] = v[p];
    if (mid > r.first) stack.push_back({r.begin, p, r.first, mid});
    if (mid + 1 < r.last) stack.push_back({p + 1, r.end, mid + 1, r.last});
  }
  return out;
}

std::vector<std::vector<double>> columns_of(MatrixView x) {
  std::vector<std::vector<double>> out(x.cols(), std::vector<double>(x.rows()));
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) out[j][i] = x(i, j);
  }
  return out;
}

std::vector<double> values_at_positions(std::vector<double>& v, const std::vector<double>& pos) {
  std::vector<std::size_t> wanted;
  wanted.reserve(2 * pos.size());
  for (double p : pos) {
    const Ranks r = ranks_at(v.size(), p);
    wanted.push_back(r.lo);
    wanted.push_back(r.hi);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  const std::vector<double> selected = select_positions(v, wanted);
  auto value_at = [&](std::size_t p) {
    return selected[static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), p) - wanted.begin())];
  };
  std::vector<double> out(pos.size());
  for (std::size_t k = 0; k < pos.size(); ++k) out[k] = at_position_of(v.size(), pos[k], value_at);
  return out;
}

}  // namespace detail
}  // namespace quorvel::ml::preprocessing
