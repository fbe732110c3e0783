// The numeric kernels of data profiling. Each is a pure function of its
// arguments, safe from any number of threads at once; the matrix kernels
// split their work over the shared ML pool by fixed ranges, so a result is
// the same bit for bit whatever the number of threads.
//
//   quantile_sorted(s, q)       linear interpolation between the closest ranks of the
//                               ascending values s; InvalidInput "cannot compute quantile of
//                               empty slice" (looked at before q), then InvalidParameter `p`
//                               "quantile must be in [0, 1]" for q outside [0, 1] or NaN
//   skewness_of(v)              Σz³/n with population σ; absent below 3 values or σ < ε
//   kurtosis_of(v)              Σz⁴/n − 3 (excess); absent below 4 values or σ < ε
//   pearson_correlation_matrix  k × k over the columns (never over rows), diagonal 1, 0 against
//                               a column whose σ < ε; NaN is not skipped, so a column holding
//                               NaN gives NaN against every other non-constant column;
//                               InvalidInput "Pearson correlation requires at least 2 rows";
//                               the result size passes check_dense_size first
//   spearman_correlation_matrix Pearson of the columns' average ranks; "Spearman correlation
//                               requires at least 2 rows"
//   average_ranks(v)            1-based ranks, ties (|v − run start| < ε) sharing their mean
//                               rank; sorted NaN-last and stably, and as |NaN − x| < ε never
//                               holds, each NaN (and each infinity) is a run of its own
//   cramers_v(x, y)             over the shorter length, values coded as round(v) (halves away
//                               from zero, saturated to int64); 0 with fewer than two codes on
//                               either side. The contingency table is never built densely:
//                               only the occupied cells are counted (the empty cells' share of
//                               χ², Σ E, is taken from exact integer totals), so distinct
//                               codes by the million cost O(n log n), not r × k memory
//   column_density(...)         a Gaussian kernel density on 100 points from 10 % of the range
//                               below the minimum to 10 % above the maximum, bandwidth
//                               1.06·max(σ, ε)·m^(−1/5). Terms whose kernel underflows to
//                               exactly 0 are skipped (a window over the sorted values), the
//                               rest summed in ascending value order.
//
// ε is the float64 machine epsilon, 2.220446049250313e-16.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::profiling {

inline constexpr double kEpsilon = 2.220446049250313e-16;
inline constexpr std::size_t kDensityPoints = 100;

struct ColumnDensity {
  std::string name;
  std::vector<double> grid;     // kDensityPoints ascending evaluation points
  std::vector<double> density;  // one value per grid point
  double bandwidth = 0;
  friend bool operator==(const ColumnDensity&, const ColumnDensity&) = default;
};

Result<double, MlError> quantile_sorted(std::span<const double> ascending, double q);
std::optional<double> skewness_of(std::span<const double> values);
std::optional<double> kurtosis_of(std::span<const double> values);

Result<Matrix, MlError> pearson_correlation_matrix(MatrixView x);
Result<Matrix, MlError> spearman_correlation_matrix(MatrixView x);

std::vector<double> average_ranks(VectorView values);
double cramers_v(std::span<const double> x, std::span<const double> y);

ColumnDensity column_density(std::string name, std::span<const double> values, std::optional<double> min,
                             std::optional<double> max, std::optional<double> std_dev);

namespace detail {

// A compensated (Neumaier) running sum: the values are still added in
// the order given, but the rounding of each addition is carried along, so
// a long run of equal terms does not drift (a plain sum of 10^6 copies of
// one value can be off by 10^-11 relative, a pairwise one by far less).
struct CompensatedSum {
  double sum = 0;
  double carry = 0;
  void add(double v) noexcept {
    const double t = sum + v;
    carry += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
    sum = t;
  }
  // An infinite or NaN sum is the plain one (the carry would be NaN).
  double value() const noexcept { return std::isfinite(sum) ? sum + carry : sum; }
};

// Mean, population σ and the sums of the third and fourth powers of the
// standardised values, in one pass after the mean (skewness_of and
// kurtosis_of both read this, so the profile computes them once).
struct Moments {
  double mean = 0;
  double sigma = 0;
  double sum_z3 = 0;
  double sum_z4 = 0;
};
Moments standardised_moments(std::span<const double> values);

// A float's sort key: ascending by value, -0.0 with +0.0, every NaN last
// and equal to every other NaN (the NaN-last order as integers).
std::uint64_t order_key(double v) noexcept;

// average_ranks over the positions already sorted NaN-last and stably
// (`order[p]` is the input position of sorted position p), written to
// ranks[order[p]]; `value_at(i)` reads input position i.
template <class ValueAt>
void ranks_from_order(std::span<const std::uint64_t> order, ValueAt value_at, std::span<double> ranks) {
  const std::size_t n = order.size();
  std::size_t p = 0;
  while (p < n) {
    const double first = value_at(order[p]);
    std::size_t q = p + 1;
    while (q < n && std::fabs(value_at(order[q]) - first) < kEpsilon) ++q;
    const double rank = (static_cast<double>(p + 1) + static_cast<double>(q)) / 2.0;
    for (std::size_t m = p; m < q; ++m) ranks[order[m]] = rank;
    p = q;
  }
}

// column_density over values already sorted NaN-last.
ColumnDensity column_density_sorted(std::string name, std::span<const double> sorted, std::optional<double> min,
                                    std::optional<double> max, std::optional<double> std_dev);

// Pearson over columns whose means and deviations are already known.
Result<Matrix, MlError> pearson_with(MatrixView x, std::span<const double> means, std::span<const double> sigmas);
// Column j's mean (compensated sum in row order / rows) and population σ.
void column_mean_sigma(MatrixView x, std::size_t j, double& mean, double& sigma);

}  // namespace detail
}  // namespace quorvel::ml::profiling
