/*
 * Computes the figures behind a profile: moments, quantiles, correlation matrices, category
 * association and density curves. Pearson and Spearman both end in pearson_with, which needs the
 * means and sigmas of column_mean_sigma beforehand; Spearman feeds it ranks in place of values.
 * Parallel tasks write only their own column or their own partial sums, which are then joined in a
 * fixed order. A sigma below kEpsilon marks a constant column, for which skewness and kurtosis are
 * absent and correlations 0.
 */
#include "ml/profiling/statistics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/profiling/gaussian_sum.hpp"
#include "ml/profiling/sorting.hpp"

namespace quorvel::ml::profiling {

namespace detail {

std::uint64_t order_key(double v) noexcept {
  // Every NaN, whatever its sign or payload, gets the one largest key, above that of +infinity.
  if (std::isnan(v)) return ~std::uint64_t{0};
  if (v == 0) v = 0.0;  // -0.0 sorts with +0.0
  // The pattern of a positive double grows with its value, that of a negative one with its
  // magnitude. Inverting the negative ones turns that round, so -2.0 gets a smaller key than -1.0,
  // and clears their top bit, which puts them below all positive keys.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  // Negative values reverse their order as integers; positive ones sit above.
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Takes a non-empty span, as it divides by the size. The third and fourth power sums come back
// undivided; callers divide by the count and test sigma themselves.
Moments standardised_moments(std::span<const double> values) {
  Moments m;
  const auto n = static_cast<double>(values.size());
  CompensatedSum sum;
  for (double v : values) sum.add(v);
  m.mean = sum.value() / n;
  CompensatedSum squares;
  for (double v : values) squares.add((v - m.mean) * (v - m.mean));
  m.sigma = std::sqrt(squares.value() / n);
  // Stops before dividing by a sigma near zero. A NaN sigma fails this test and carries on, so the
  // sums become NaN.
  if (m.sigma < kEpsilon) return m;
  CompensatedSum z3, z4;
  for (double v : values) {
    const double z = (v - m.mean) / m.sigma;
    const double z2 = z * z;
    z3.add(z2 * z);
    z4.add(z2 * z2);
  }
  m.sum_z3 = z3.value();
  m.sum_z4 = z4.value();
  return m;
}

// Divides by r and not r - 1. pearson_with divides its cross products by r too, and the two must
// match for a column's correlation with a multiple of itself to come out as 1 or -1.
void column_mean_sigma(MatrixView x, std::size_t j, double& mean, double& sigma) {
  const std::size_t r = x.rows();
  CompensatedSum sum;
  for (std::size_t k = 0; k < r; ++k) sum.add(x(k, j));
  mean = sum.value() / static_cast<double>(r);
  CompensatedSum squares;
  for (std::size_t k = 0; k < r; ++k) {
    const double d = x(k, j) - mean;
    squares.add(d * d);
  }
  sigma = std::sqrt(squares.value() / static_cast<double>(r));
}

namespace {

// Row chunks of the cross-product sums: fixed by the shape alone, so the
// partial sums and their in-order total never depend on the thread count.
// The partial triangles together stay under 2^22 values.
constexpr std::size_t kRowsPerChunk = 4096;
constexpr std::size_t kPartialBudget = std::size_t{1} << 22;

// For 10^6 rows and 20 columns the triangle has 210 entries, rows ask for 245 chunks and memory
// allows 19972, so 245 are used. For 10^5 rows and 2000 columns the triangle has 2001000 entries
// and memory cuts 25 chunks to 2.
std::size_t chunk_count(std::size_t rows, std::size_t triangle) {
  const std::size_t by_rows = (rows + kRowsPerChunk - 1) / kRowsPerChunk;
  const std::size_t by_memory = std::max<std::size_t>(1, kPartialBudget / std::max<std::size_t>(1, triangle));
  return std::max<std::size_t>(1, std::min(by_rows, by_memory));
}

}  // namespace

// The means and sigmas must be those of x itself, one per column. Each chunk sums products of
// centred values into its own triangle; the triangles are then added up and scaled by r and both
// sigmas.
Result<Matrix, MlError> pearson_with(MatrixView x, std::span<const double> means, std::span<const double> sigmas) {
  const std::size_t r = x.rows();
  const std::size_t c = x.cols();
  // Returns the error before anything of size c × c is allocated.
  QV_TRY(check_dense_size(c, c));
  // Upper triangle with the diagonal, row after row: c = 3 gives 6 entries, in the order 00, 01,
  // 02, 11, 12, 22.
  const std::size_t triangle = c * (c + 1) / 2;
  const std::size_t chunks = chunk_count(r, triangle);
  std::vector<double> partial(chunks * triangle, 0.0);
  for_each_range(chunks, 1, [&](std::size_t lo, std::size_t hi) {
    std::vector<double> centred(c);
    for (std::size_t t = lo; t != hi; ++t) {
      double* acc = partial.data() + t * triangle;
      // Splits the rows without gap or overlap: 10 rows in 3 chunks give 0 to 3, 3 to 6 and 6 to
      // 10, ends excluded.
      const std::size_t begin = t * r / chunks;
      const std::size_t end = (t + 1) * r / chunks;
      for (std::size_t k = begin; k < end; ++k) {
        for (std::size_t j = 0; j < c; ++j) centred[j] = x(k, j) - means[j];
        double* row = acc;
        for (std::size_t i = 0; i < c; ++i) {
          const double ci = centred[i];
          // Row i of the triangle starts at its diagonal entry and holds c - i values, hence the
          // offset j - i here and the growing step of row below.
          for (std::size_t j = i; j < c; ++j) row[j - i] += ci * centred[j];
          row += c - i;
        }
      }
    }
  });
  Matrix out(c, c);
  std::size_t at = 0;
  for (std::size_t i = 0; i < c; ++i) {
    out(i, i) = 1.0;
    // The counter at must follow the packing order of the triangle, so it also advances past the
    // diagonal, where continue still runs the loop's increment.
    for (std::size_t j = i; j < c; ++j, ++at) {
      if (j == i) continue;
      CompensatedSum sum;
      for (std::size_t t = 0; t < chunks; ++t) sum.add(partial[t * triangle + at]);
      double v = 0;
      // The negated tests let a NaN sigma through, so a column with missing entries yields NaN and
      // not a misleading 0. For 1, 2, 3 against 2, 4, 6 the cross sum is 4, and 4 / 3 over the
      // sigma product 4 / 3 gives 1.
      if (!(sigmas[i] < kEpsilon) && !(sigmas[j] < kEpsilon)) {
        v = (sum.value() / static_cast<double>(r)) / (sigmas[i] * sigmas[j]);
      }
      out(i, j) = v;
      out(j, i) = v;
    }
  }
  return out;
}

}  // namespace detail

// Interpolates linearly between the two neighbours of position q * (n - 1); s must already be
// ascending. For 10, 20, 30, 40 and q = 0.25 the position is 0.75, so the result is 0.25 * 10 +
// 0.75 * 20 = 17.5.
Result<double, MlError> quantile_sorted(std::span<const double> s, double q) {
  if (s.empty()) return Err(MlError::invalid_input("cannot compute quantile of empty slice"));
  // The negated form also rejects a NaN q, which would pass a plain test for q < 0 or q > 1.
  if (!(q >= 0.0 && q <= 1.0)) return Err(MlError::invalid_parameter("p", "quantile must be in [0, 1]"));
  const std::size_t n = s.size();
  if (n == 1) return s[0];
  const double pos = q * static_cast<double>(n - 1);
  const double lo_pos = std::floor(pos);
  const auto lo = static_cast<std::size_t>(lo_pos);
  const std::size_t hi = std::min(static_cast<std::size_t>(std::ceil(pos)), n - 1);
  const double f = pos - lo_pos;
  return (1.0 - f) * s[lo] + f * s[hi];
}

// For 0, 0, 0, 4 the mean is 1 and sigma √3, the cubes sum to about 4.62, and dividing by 4 gives
// about 1.15.
std::optional<double> skewness_of(std::span<const double> values) {
  if (values.size() < 3) return std::nullopt;
  const auto m = detail::standardised_moments(values);
  if (m.sigma < kEpsilon) return std::nullopt;
  return m.sum_z3 / static_cast<double>(values.size());
}

// Same steps with fourth powers: 0, 0, 0, 4 gives a sum of 9.33, hence 2.33 - 3 = -0.67.
std::optional<double> kurtosis_of(std::span<const double> values) {
  if (values.size() < 4) return std::nullopt;
  const auto m = detail::standardised_moments(values);
  if (m.sigma < kEpsilon) return std::nullopt;
  return m.sum_z4 / static_cast<double>(values.size()) - 3.0;
}

Result<Matrix, MlError> pearson_correlation_matrix(MatrixView x) {
  if (x.rows() < 2) return Err(MlError::invalid_input("Pearson correlation requires at least 2 rows"));
  const std::size_t c = x.cols();
  // pearson_with checks this again, but testing here makes an oversized request fail before the
  // columns are summed.
  QV_TRY(check_dense_size(c, c));
  std::vector<double> means(c), sigmas(c);
  for_each_index(c, [&](std::size_t j) { detail::column_mean_sigma(x, j, means[j], sigmas[j]); });
  return detail::pearson_with(x, means, sigmas);
}

Result<Matrix, MlError> spearman_correlation_matrix(MatrixView x) {
  if (x.rows() < 2) return Err(MlError::invalid_input("Spearman correlation requires at least 2 rows"));
  const std::size_t r = x.rows();
  const std::size_t c = x.cols();
  QV_TRY(check_dense_size(c, c));
  Matrix ranks(r, c);
  std::vector<double> means(c), sigmas(c);
  // Each task ranks one column in local buffers and writes only column j of ranks and entry j of
  // the two vectors.
  for_each_index(c, [&](std::size_t j) {
    std::vector<double> column(r);
    for (std::size_t k = 0; k < r; ++k) column[k] = x(k, j);
    const auto order = detail::sorted_positions(column);
    std::vector<double> rank(r);
    detail::ranks_from_order(order, [&](std::uint64_t i) { return column[i]; }, std::span<double>(rank));
    for (std::size_t k = 0; k < r; ++k) ranks(k, j) = rank[k];
    detail::column_mean_sigma(ranks.view(), j, means[j], sigmas[j]);
  });
  return detail::pearson_with(ranks.view(), means, sigmas);
}

std::vector<double> average_ranks(VectorView values) {
  const std::size_t n = values.size();
  // Copied because sorted_positions needs a contiguous span.
  std::vector<double> column = values.to_vector();
  const auto order = detail::sorted_positions(column);
  std::vector<double> ranks(n);
  detail::ranks_from_order(order, [&](std::uint64_t i) { return column[i]; }, std::span<double>(ranks));
  return ranks;
}

namespace {

// Values that round alike form one category: 1.6 and 2.4 both become 2, while 2.5 becomes 3, as
// std::round takes halves away from zero.
std::int64_t category_code(double v) { return saturating_to_int64(std::round(v)); }

// The distinct codes of `codes`, ascending, or nothing once there are more
// than `limit` of them.
std::optional<std::vector<std::int64_t>> few_distinct(std::span<const std::int64_t> codes, std::size_t limit) {
  std::vector<std::int64_t> seen;
  // Keeps seen sorted while inserting, so a repeated code costs one binary search. With limit 64,
  // the 64th distinct code still fits and the 65th ends the scan.
  for (std::int64_t c : codes) {
    auto at = std::lower_bound(seen.begin(), seen.end(), c);
    if (at != seen.end() && *at == c) continue;
    if (seen.size() == limit) return std::nullopt;
    seen.insert(at, c);
  }
  return seen;
}

// Both r and k must be at least 2: with 1 the divisor is 0, and with 0 the unsigned subtraction
// wraps. Both callers see to that.
double cramers_from(double chi2, std::size_t n, std::size_t r, std::size_t k) {
  const double dof = static_cast<double>(std::min(r - 1, k - 1));
  return std::sqrt(chi2 / (static_cast<double>(n) * dof));
}

// Up to 64 categories a side: the whole table, summed cell by cell in
// table order.
double cramers_dense(std::span<const std::int64_t> cx, std::span<const std::int64_t> cy,
                     const std::vector<std::int64_t>& xs, const std::vector<std::int64_t>& ys) {
  const std::size_t n = cx.size();
  const std::size_t r = xs.size();
  const std::size_t k = ys.size();
  std::vector<std::uint64_t> table(r * k, 0), rows(r, 0), cols(k, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // xs and ys hold every code that occurs, so the lower bound is an exact match and its offset
    // is the table index.
    const auto a = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), cx[i]) - xs.begin());
    const auto b = static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), cy[i]) - ys.begin());
    ++table[a * k + b];
    ++rows[a];
    ++cols[b];
  }
  const auto nd = static_cast<double>(n);
  double chi2 = 0;
  for (std::size_t a = 0; a < r; ++a) {
    for (std::size_t b = 0; b < k; ++b) {
      // The count to expect if x and y were independent. For x and y both 0, 0, 1, 1 each cell
      // expects 1 and holds 2 or 0, so chi2 = 4 and V = √(4 / (4 · 1)) = 1.
      const double expected = static_cast<double>(rows[a]) * static_cast<double>(cols[b]) / nd;
      if (expected > 0) {
        const double d = static_cast<double>(table[a * k + b]) - expected;
        chi2 += d * d / expected;
      }
    }
  }
  return cramers_from(chi2, n, r, k);
}

// Many categories: only the occupied cells, from the sorted pairs; the
// empty cells add their expected counts, Σ E = R_a·(n − Σ occupied C_b)/n
// per row, from exact integer totals.
double cramers_sparse(std::span<const std::int64_t> cx, std::span<const std::int64_t> cy) {
  const std::size_t n = cx.size();
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs(n);
  std::vector<std::int64_t> y_codes(cy.begin(), cy.end());
  for (std::size_t i = 0; i < n; ++i) pairs[i] = {cx[i], cy[i]};
  // Sorting by x and then y makes each table row one run and each occupied cell a run within it,
  // so memory grows with n and not with r * k.
  std::sort(pairs.begin(), pairs.end());
  std::sort(y_codes.begin(), y_codes.end());
  std::vector<std::int64_t> y_distinct;
  std::vector<std::uint64_t> y_totals;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || y_codes[i] != y_codes[i - 1]) {
      y_distinct.push_back(y_codes[i]);
      y_totals.push_back(0);
    }
    ++y_totals.back();
  }
  std::size_t r = 0;
  for (std::size_t i = 0; i < n; ++i) r += (i == 0 || pairs[i].first != pairs[i - 1].first) ? 1 : 0;
  const std::size_t k = y_distinct.size();
  if (r < 2 || k < 2) return 0.0;
  const auto nd = static_cast<double>(n);
  double chi2 = 0;
  double empty_share = 0;
  std::size_t i = 0;
  while (i < n) {
    std::size_t row_end = i;
    while (row_end < n && pairs[row_end].first == pairs[i].first) ++row_end;
    const auto row_total = static_cast<double>(row_end - i);
    std::uint64_t occupied_total = 0;
    for (std::size_t cell = i; cell < row_end;) {
      std::size_t cell_end = cell;
      while (cell_end < row_end && pairs[cell_end].second == pairs[cell].second) ++cell_end;
      const auto b = static_cast<std::size_t>(
          std::lower_bound(y_distinct.begin(), y_distinct.end(), pairs[cell].second) - y_distinct.begin());
      // Not zero, since an occupied cell has a positive row and column total; the division below
      // needs no guard.
      const double expected = row_total * static_cast<double>(y_totals[b]) / nd;
      const double d = static_cast<double>(cell_end - cell) - expected;
      chi2 += d * d / expected;
      occupied_total += y_totals[b];
      cell = cell_end;
    }
    // An empty cell has count 0, so its term (0 - E)² / E is just E. With a row total of 3, n = 10
    // and occupied columns totalling 6, the row adds 3 * 4 / 10 = 1.2. The subtraction cannot
    // wrap, as each column is counted once per row.
    empty_share += row_total * static_cast<double>(n - occupied_total) / nd;
    i = row_end;
  }
  return cramers_from(chi2 + empty_share, n, r, k);
}

}  // namespace

double cramers_v(std::span<const double> x, std::span<const double> y) {
  // Entries beyond the shorter input are ignored.
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return 0.0;
  std::vector<std::int64_t> cx(n), cy(n);
  for (std::size_t i = 0; i < n; ++i) {
    cx[i] = category_code(x[i]);
    cy[i] = category_code(y[i]);
  }
  constexpr std::size_t kDenseSide = 64;
  auto xs = few_distinct(cx, kDenseSide);
  // y is not scanned once x has too many categories, because the sparse route is then certain.
  auto ys = xs ? few_distinct(cy, kDenseSide) : std::nullopt;
  if (xs && ys) {
    if (xs->size() < 2 || ys->size() < 2) return 0.0;
    return cramers_dense(cx, cy, *xs, *ys);
  }
  return cramers_sparse(cx, cy);
}

ColumnDensity column_density(std::string name, std::span<const double> values, std::optional<double> min,
                             std::optional<double> max, std::optional<double> std_dev) {
  // Sorted with NaN last, as column_density_sorted searches the values by bisection and looks for
  // NaN at the end.
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end(), nan_last_less);
  return detail::column_density_sorted(std::move(name), sorted, min, max, std_dev);
}

ColumnDensity detail::column_density_sorted(std::string name, std::span<const double> sorted,
                                            std::optional<double> min, std::optional<double> max,
                                            std::optional<double> std_dev) {
  constexpr double kSqrtTwoPi = 2.5066282746310002;
  // exp(-z^2/2) is exactly 0 in float64 from z = 38.61 on.
  constexpr double kUnderflowReach = 38.7;
  const std::size_t m = sorted.size();
  const auto md = static_cast<double>(m);
  const double lo = min.value_or(0.0);
  const double hi = max.value_or(1.0);
  // The floor keeps the grid from collapsing to one point when all values are equal.
  const double range = std::fmax(hi - lo, kEpsilon);
  ColumnDensity out;
  out.name = std::move(name);
  out.grid.resize(kDensityPoints);
  out.density.resize(kDensityPoints);
  const double start = lo - 0.1 * range;
  for (std::size_t i = 0; i < kDensityPoints; ++i) {
    // Extends the range by a tenth on both sides: for 0 to 10 the grid starts at -1 and reaches 11
    // at i = 99.
    out.grid[i] = start + (static_cast<double>(i) / 99.0) * 1.2 * range;
  }
  // Rule-of-thumb bandwidth 1.06 · σ · m^(-1/5), with σ taken as 1 when absent. For 32 values and
  // σ = 2 it is 1.06 · 2 · 0.5 = 1.06.
  const double h = std_dev ? 1.06 * std::fmax(*std_dev, kEpsilon) * std::pow(md, -0.2) : 1.06 * std::pow(md, -0.2);
  out.bandwidth = h;

  const bool has_nan = !sorted.empty() && std::isnan(sorted.back());
  // With a NaN present or an unusable h the whole span is summed, so a NaN reaches the result and
  // is not cut off by the window.
  const bool windowed = !has_nan && std::isfinite(h) && h > 0;
  const double norm = md * h;
  for (std::size_t i = 0; i < kDensityPoints; ++i) {
    const double g = out.grid[i];
    auto first = sorted.begin();
    auto last = sorted.end();
    if (windowed && std::isfinite(g)) {
      // Only the values whose kernel does not underflow: the rest add 0.
      first = std::lower_bound(sorted.begin(), sorted.end(), g - kUnderflowReach * h);
      last = std::upper_bound(first, sorted.end(), g + kUnderflowReach * h);
    }
    // The offset is added to data() because first may equal end(), which must not be dereferenced;
    // the sum then runs over zero values.
    const double sum = gaussian_sum(sorted.data() + (first - sorted.begin()), static_cast<std::size_t>(last - first),
                                    g, h);
    out.density[i] = sum / kSqrtTwoPi / norm;
  }
  return out;
}

}  // namespace quorvel::ml::profiling
