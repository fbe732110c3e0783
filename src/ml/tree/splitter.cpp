/*
 * Finds the best cut of one node by trying each column in turn. The node's non-NaN values are
 * sorted, then a sweep moves one row at a time from the right side to the left, updating running
 * sums or class counts so that a cut is scored without rescanning the rows. The best candidate
 * carries over from column to column. SplitScratch only lends its buffers, which are refilled
 * before they are read, so nothing passes between calls through it.
 */
#include "ml/tree/splitter.hpp"

#include "ml/tree/cart.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::ml::tree::detail {
namespace {

// An absolute gap, not a relative one: 0 and 1e-16 are distinct doubles but get no threshold
// between them.
constexpr double kMinGap = 1e-15;

// Gathers the rows of column f that have a value and sorts them; equal
// values keep the row-list order, as a stable sort leaves them.
void sorted_values(MatrixView x, std::span<const std::size_t> rows, std::size_t f,
                   std::vector<SplitScratch::Item>& items) {
  items.clear();
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    const double v = x(rows[pos], f);
    // NaN must be left out before sorting, since it would break the strict ordering std::sort
    // requires. pos is the place in rows, not the row number, because ys and labels are indexed
    // that way.
    if (!std::isnan(v)) items.push_back({v, pos});
  }
  std::sort(items.begin(), items.end(), [](const SplitScratch::Item& a, const SplitScratch::Item& b) {
    return a.value < b.value || (a.value == b.value && a.pos < b.pos);
  });
}

// Strictly greater, so an equal gain keeps the earlier find, which gives the lowest column and
// then the lowest threshold. A NaN gain fails both comparisons.
bool keeps(const std::optional<SplitCandidate>& best, double gain) {
  return best ? gain > best->gain : gain > 0.0;
}

// gini of a + b without forming the sum vector.
double gini_sum(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, std::uint64_t total) {
  if (total == 0) return 0.0;
  const double t = static_cast<double>(total);
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double p = static_cast<double>(a[k] + b[k]) / t;
    s += p * p;
  }
  return 1.0 - s;
}

}  // namespace
}  // namespace quorvel::ml::tree::detail

namespace quorvel::ml::tree {

// Counts {3, 1} with total 4 give 1 - (0.5625 + 0.0625) = 0.375.
double gini(std::span<const std::uint64_t> counts, std::uint64_t total) {
  if (total == 0) return 0.0;
  const double t = static_cast<double>(total);
  double s = 0.0;
  for (const std::uint64_t c : counts) {
    const double p = static_cast<double>(c) / t;
    s += p * p;
  }
  return 1.0 - s;
}

}  // namespace quorvel::ml::tree

namespace quorvel::ml::tree::detail {

std::optional<SplitCandidate> best_regression_split(MatrixView x, std::span<const std::size_t> rows,
                                                    std::span<const double> ys, double mean, SplitScratch& scratch) {
  const std::size_t n = rows.size();
  if (n <= 1) return std::nullopt;
  const double nd = static_cast<double>(n);
  double parent = 0.0;
  for (const double y : ys) parent += (y - mean) * (y - mean);
  parent /= nd;

  std::optional<SplitCandidate> best;
  auto& items = scratch.items;
  for (std::size_t f = 0; f < x.cols(); ++f) {
    sorted_values(x, rows, f, items);
    const std::size_t nv = items.size();
    if (nv < 2) continue;
    double right_sum = 0.0, right_sq = 0.0;
    for (const auto& item : items) {
      const double y = ys[item.pos];
      right_sum += y;
      right_sq += y * y;
    }
    double left_sum = 0.0, left_sq = 0.0;
    for (std::size_t i = 0; i + 1 < nv; ++i) {
      // The row changes sides before the gap test below, so rows skipped for equal values are
      // still counted on the left at the next real cut.
      const double y = ys[items[i].pos];
      left_sum += y;
      left_sq += y * y;
      right_sum -= y;
      right_sq -= y * y;
      const double a = items[i].value;
      const double b = items[i + 1].value;
      if (std::abs(a - b) < kMinGap) continue;
      const double nl = static_cast<double>(i + 1);
      const double nr = static_cast<double>(nv - i - 1);
      // Variance as mean of squares minus squared mean. Targets 1, 1, 5, 5 at values 1, 2, 3, 4
      // have parent variance 4; the cut after the second row leaves both sides at 0, so the gain
      // is 4 at threshold 2.5.
      const double var_l = left_sq / nl - (left_sum / nl) * (left_sum / nl);
      const double var_r = right_sq / nr - (right_sum / nr) * (right_sum / nr);
      const double gain = parent - (nl * var_l + nr * var_r) / nd;
      if (keeps(best, gain)) best = SplitCandidate{f, (a + b) * 0.5, gain};
    }
  }
  return best;
}

std::optional<SplitCandidate> best_classification_split(MatrixView x, std::span<const std::size_t> rows,
                                                        std::span<const std::uint32_t> labels, std::size_t n_classes,
                                                        SplitScratch& scratch) {
  const std::size_t n = rows.size();
  if (n <= 1) return std::nullopt;
  const double nd = static_cast<double>(n);
  auto& total = scratch.total;
  auto& left = scratch.left;
  auto& right = scratch.right;
  auto& missing = scratch.missing;
  total.assign(n_classes, 0);
  for (const std::uint32_t k : labels) ++total[k];
  const double parent = gini(total, n);

  std::optional<SplitCandidate> best;
  auto& items = scratch.items;
  for (std::size_t f = 0; f < x.cols(); ++f) {
    sorted_values(x, rows, f, items);
    const std::size_t nv = items.size();
    if (nv < 2) continue;
    left.assign(n_classes, 0);
    right.assign(n_classes, 0);
    for (const auto& item : items) ++right[labels[item.pos]];
    const std::uint64_t n_missing = n - nv;
    if (n_missing > 0) {
      missing.resize(n_classes);
      // Works only before the sweep, while right still counts all rows that have a value; what
      // remains of total is then the missing rows' classes.
      for (std::size_t k = 0; k < n_classes; ++k) missing[k] = total[k] - right[k];
    }
    for (std::size_t i = 0; i + 1 < nv; ++i) {
      const std::uint32_t k = labels[items[i].pos];
      ++left[k];
      --right[k];
      const double a = items[i].value;
      const double b = items[i + 1].value;
      if (std::abs(a - b) < kMinGap) continue;
      const std::uint64_t nl = i + 1;
      const std::uint64_t nr = nv - nl;
      double weighted;  // N_L * G_L + N_R * G_R of the placement taken
      if (n_missing == 0) {
        weighted = static_cast<double>(nl) * gini(left, nl) + static_cast<double>(nr) * gini(right, nr);
      } else {
        // Both sides of either placement hold rows here (nl, nr >= 1), so
        // neither scores the largest finite value an empty side would.
        const double a_weighted = static_cast<double>(nl + n_missing) * gini_sum(left, missing, nl + n_missing) +
                                  static_cast<double>(nr) * gini(right, nr);
        // With left {2, 0}, right {0, 2} and missing {0, 1}, placing the missing row left scores 3
        // * 4/9 = 1.33 and placing it right scores 0, so 0 is taken. The parent's impurity is
        // 0.48, and so is the gain.
        const double b_weighted = static_cast<double>(nl) * gini(left, nl) +
                                  static_cast<double>(nr + n_missing) * gini_sum(right, missing, nr + n_missing);
        // Both placements share the divisor n, so comparing the sums
        // compares the scores; B only when strictly lower.
        weighted = b_weighted / nd < a_weighted / nd ? b_weighted : a_weighted;
      }
      const double gain = parent - weighted / nd;
      if (keeps(best, gain)) best = SplitCandidate{f, (a + b) * 0.5, gain};
    }
  }
  return best;
}

}  // namespace quorvel::ml::tree::detail
