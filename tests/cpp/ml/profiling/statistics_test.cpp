/*
 * Tests the single statistics: quantiles, skewness and kurtosis, average ranks, correlation
 * matrices, Cramér's V and kernel densities. Small tables with answers worked out by hand fix the
 * definitions and the edge cases, such as ties, NaN, infinities and constant or empty input.
 * Larger inputs from seeded generators then go beyond the small-input paths and are compared with
 * slow, direct formulas written in the tests. Exact comparison is used where both sides must agree
 * to the bit, and a tolerance where the order of summing may differ.
 */
#include "ml/profiling/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "profiling_test_support.hpp"

namespace quorvel::ml::profiling {
namespace {

using testing::columns_of;
using testing::error_text;
using Values = std::vector<double>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ProfileStatistics, QuantilesInterpolateBetweenClosestRanks) {
  struct Case {
    Values sorted;
    double q;
    double expected;
  };
  // The level maps to position q · (n - 1) counted from 0. For {1, 2, 3, 4} and 0.25 that is 0.75,
  // so the result is 1 + 0.75 · (2 - 1) = 1.75; for {-3, -1, 5} and 0.75 it is 1.5, halfway
  // between -1 and 5.
  const Case cases[] = {
      {{1, 2, 3, 4}, 0.25, 1.75}, {{1, 2, 3, 4}, 0.5, 2.5},   {{1, 2, 3, 4}, 0.0, 1.0},
      {{1, 2, 3, 4}, 1.0, 4.0},   {{7}, 0.0, 7.0},            {{7}, 0.37, 7.0},
      {{7}, 1.0, 7.0},            {{0, 10}, 0.1, 1.0},        {{-3, -1, 5}, 0.75, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    auto r = quantile_sorted(c.sorted, c.q);
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_DOUBLE_EQ(*r, c.expected);
  }
}

TEST(ProfileStatistics, QuantileRefusesEmptyValuesBeforeTheLevel) {
  const std::string bad_p = "invalid parameter `p`: quantile must be in [0, 1]";
  EXPECT_EQ(error_text(quantile_sorted(Values{}, 0.5)), "invalid input: cannot compute quantile of empty slice");
  // Both arguments are bad here, and the message about the empty slice wins.
  EXPECT_EQ(error_text(quantile_sorted(Values{}, 1.5)), "invalid input: cannot compute quantile of empty slice");
  // NaN is neither below 0 nor above 1, so a check for those two cases alone would let it through.
  for (double q : {1.5, -0.01, kNan, kInf, -kInf}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(error_text(quantile_sorted(Values{1, 2}, q)), bad_p);
    // A single value would be the answer for any level in range, but a level outside it is still
    // refused.
    EXPECT_EQ(error_text(quantile_sorted(Values{1}, q)), bad_p);
  }
}

TEST(ProfileStatistics, SkewnessAndKurtosisAbsentWhereUndefined) {
  EXPECT_EQ(skewness_of(Values{5, 5, 5}), std::nullopt);  // σ below ε
  EXPECT_EQ(skewness_of(Values{1, 2}), std::nullopt);     // fewer than 3
  EXPECT_EQ(kurtosis_of(Values{1, 2, 3}), std::nullopt);  // fewer than 4
  EXPECT_EQ(kurtosis_of(Values{4, 4, 4, 4}), std::nullopt);
  ASSERT_TRUE(skewness_of(Values{1, 2, 3}));
  EXPECT_EQ(*skewness_of(Values{1, 2, 3}), 0.0);
  // Population moments by hand: [0, 0, 0, 4] has mean 1, σ √3.
  const Values v{0, 0, 0, 4};
  // The squared deviations are 1, 1, 1 and 9, which average to 3.
  const double s = std::sqrt(3.0);
  // These are about -0.577 and 1.732. The cubes give a skewness of (-0.577 + 5.196) / 4 ≈ 1.155,
  // and the fourth powers 1/9 and 9 give a kurtosis of 9.333 / 4 - 3 ≈ -0.667.
  const double z0 = -1 / s, z1 = 3 / s;
  EXPECT_NEAR(*skewness_of(v), (3 * z0 * z0 * z0 + z1 * z1 * z1) / 4, 1e-15);
  EXPECT_NEAR(*kurtosis_of(v), (3 * std::pow(z0, 4) + std::pow(z1, 4)) / 4 - 3, 1e-15);
  // An infinity makes σ NaN, which is not below ε: NaN comes out.
  EXPECT_TRUE(std::isnan(*skewness_of(Values{1, 2, kInf})));
}

TEST(ProfileStatistics, AverageRanksShareTiesAndPutNanLast) {
  struct Case {
    const char* what;
    Values values;
    Values ranks;
  };
  // Ranks start at 1, and tied values share the mean of the places they cover: the two 20s take
  // places 2 and 3, so each gets 2.5.
  const Case cases[] = {
      {"ties", {10, 20, 20, 30}, {1, 2.5, 2.5, 4}},
      {"reverse", {3, 2, 1}, {3, 2, 1}},
      {"all equal", {4, 4, 4, 4}, {2.5, 2.5, 2.5, 2.5}},
      {"zeros of both signs tie", {0.0, -0.0, 1}, {1.5, 1.5, 3}},
      {"within ε of the run's first value", {1e-17, 2e-17, 1}, {1.5, 1.5, 3}},
      {"each NaN after every number, its own run", {kNan, 1, kNan, 0}, {3, 2, 4, 1}},
      {"infinities never tie", {kInf, 1, kInf, -kInf}, {3, 2, 4, 1}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(average_ranks(c.values), c.ranks);
  }
  // Past the small-input path the radix sort keeps ties in input order too.
  MlRng rng(3);
  Values many(5000);
  // About a fifth are NaN, and the rest are whole numbers from -25 to 24, so the sort meets both
  // signs and long runs of ties.
  for (auto& v : many) v = rng.below(5) == 0 ? kNan : static_cast<double>(rng.below(50)) - 25.0;
  const Values ranks = average_ranks(many);
  for (std::size_t i = 0; i < many.size(); ++i) {
    double below = 0, equal = 0;
    for (double w : many) {
      if (std::isnan(many[i])) continue;
      below += !std::isnan(w) && w < many[i] ? 1 : 0;
      // Counts the value itself too, so equal is at least 1 for a number.
      equal += w == many[i] ? 1 : 0;
    }
    if (!std::isnan(many[i])) {
      // The run covers ranks below + 1 to below + equal, and this is their mean. With 3 values
      // below and 2 equal, ranks 4 and 5 give 4.5.
      ASSERT_EQ(ranks[i], below + (equal + 1) / 2) << i;
    }
  }
  // The NaNs take the last ranks, in input order.
  double next = 0;
  // Starts at the count of numbers, so the increment before the first comparison gives the first
  // NaN the rank right after them.
  for (double v : many) next += std::isnan(v) ? 0 : 1;
  for (std::size_t i = 0; i < many.size(); ++i) {
    if (std::isnan(many[i])) {
      ASSERT_EQ(ranks[i], ++next) << i;
    }
  }
}

TEST(ProfileStatistics, PearsonOverColumns) {
  // Against the first column, the others are a copy, its reverse, a constant and a copy with one
  // hole.
  const Matrix x = columns_of({{1, 2, 3, 4}, {1, 2, 3, 4}, {4, 3, 2, 1}, {5, 5, 5, 5}, {1, kNan, 3, 4}});
  auto r = pearson_correlation_matrix(x);
  ASSERT_TRUE(r.ok()) << error_text(r);
  ASSERT_EQ(r->rows(), 5u);
  ASSERT_EQ(r->cols(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*r)(i, i), 1.0) << i;  // the NaN column too
  EXPECT_DOUBLE_EQ((*r)(0, 1), 1.0);
  EXPECT_DOUBLE_EQ((*r)(0, 2), -1.0);
  EXPECT_EQ((*r)(0, 3), 0.0);  // a constant column
  EXPECT_EQ((*r)(3, 4), 0.0);  // NaN against a constant: 0
  for (std::size_t j : {0, 1, 2}) {
    EXPECT_TRUE(std::isnan((*r)(4, j))) << j;
    EXPECT_TRUE(std::isnan((*r)(j, 4))) << j;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    // Symmetry is checked by bits because some of the pairs are NaN, which == never calls equal.
    for (std::size_t j = 0; j < 5; ++j) EXPECT_TRUE(testing::same_bits((*r)(i, j), (*r)(j, i)));
  }
  EXPECT_EQ(error_text(pearson_correlation_matrix(columns_of({{1}, {2}}))),
            "invalid input: Pearson correlation requires at least 2 rows");
  EXPECT_EQ(error_text(spearman_correlation_matrix(columns_of({{1}, {2}}))),
            "invalid input: Spearman correlation requires at least 2 rows");
}

TEST(ProfileStatistics, PearsonMatchesTheTwoPassFormulaOverManyRowChunks) {
  // 10,000 rows span several row chunks; a strided (transposed) view too.
  MlRng rng(11);
  const std::size_t n = 10'000;
  Matrix t(3, n);  // columns stored as rows, read through the transpose
  for (std::size_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(rng.next_u32()) / 4294967296.0;
    t(0, i) = a;
    // Twice a plus noise of the same spread, which gives a correlation near 2 / √5 ≈ 0.89, well
    // away from the easy values 0 and 1.
    t(1, i) = 2 * a + static_cast<double>(rng.next_u32()) / 4294967296.0;
    // A mean near 1e6 against a spread under 100: subtracting large raw sums from each other would
    // lose digits, so this column tests that the values are centred first.
    t(2, i) = 1e6 + static_cast<double>(rng.below(100));
  }
  auto r = pearson_correlation_matrix(t.view().transposed());
  ASSERT_TRUE(r.ok());
  // Divides by n, as the cross term below does. The two must match, or the factor would not cancel
  // in the coefficient.
  auto mean_sigma = [&](std::size_t j, double& m, double& s) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += t(j, i);
    m = sum / n;
    double sq = 0;
    for (std::size_t i = 0; i < n; ++i) sq += (t(j, i) - m) * (t(j, i) - m);
    s = std::sqrt(sq / n);
  };
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = a + 1; b < 3; ++b) {
      double ma, sa, mb, sb;
      mean_sigma(a, ma, sa);
      mean_sigma(b, mb, sb);
      double cross = 0;
      for (std::size_t i = 0; i < n; ++i) cross += (t(a, i) - ma) * (t(b, i) - mb);
      EXPECT_NEAR((*r)(a, b), cross / n / (sa * sb), 1e-13) << a << "," << b;
    }
  }
}

TEST(ProfileStatistics, SpearmanIsPearsonOfRanks) {
  Values a{3, 1, 4, 1, 5, 9, 2, 6};
  Values cubed, reversed;
  for (double v : a) {
    // Cubing keeps the order, including the tie of the two 1s, and the negated exponential
    // reverses it. The ranks therefore agree or mirror each other, giving 1 and -1 although
    // neither relation is a straight line.
    cubed.push_back(v * v * v + 7);
    reversed.push_back(-std::exp(v));
  }
  auto s = spearman_correlation_matrix(columns_of({a, cubed, reversed}));
  ASSERT_TRUE(s.ok());
  EXPECT_DOUBLE_EQ((*s)(0, 1), 1.0);
  EXPECT_DOUBLE_EQ((*s)(0, 2), -1.0);
  auto p = pearson_correlation_matrix(columns_of({average_ranks(a), average_ranks(Values{1, 2, 3, 4, 4, 0, 7, 8})}));
  auto s2 = spearman_correlation_matrix(columns_of({a, {1, 2, 3, 4, 4, 0, 7, 8}}));
  ASSERT_TRUE(p.ok() && s2.ok());
  // Equal to the bit, which holds only if both go through the same ranks and the same sums. Each
  // column has one tie, so the averaged ranks count.
  EXPECT_EQ((*p)(0, 1), (*s2)(0, 1));
}

TEST(ProfileStatistics, CorrelationSizeIsCheckedBeforeAllocating) {
  // 2 rows of 50,000 columns: a 2.5e9-entry result is refused, not built.
  std::vector<double> buffer(100'000, 1.0);
  auto x = MatrixView::row_major(buffer, 2, 50'000);
  ASSERT_TRUE(x.ok());
  const std::string too_large = "invalid input: 50000 x 50000 result is too large to allocate";
  EXPECT_EQ(error_text(pearson_correlation_matrix(*x)), too_large);
  EXPECT_EQ(error_text(spearman_correlation_matrix(*x)), too_large);
}

// Cramér's V straight from its definition, with the dense table.
double cramers_by_definition(const Values& x, const Values& y) {
  // The longer side is cut to the shorter, as the pairs beyond it have no partner.
  const std::size_t n = std::min(x.size(), y.size());
  std::vector<std::int64_t> xs, ys;
  for (std::size_t i = 0; i < n; ++i) {
    xs.push_back(static_cast<std::int64_t>(std::round(x[i])));
    ys.push_back(static_cast<std::int64_t>(std::round(y[i])));
  }
  // Takes its argument by value, so sorting leaves xs and ys in row order for the counting loop.
  auto distinct = [](std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  const auto dx = distinct(xs), dy = distinct(ys);
  // With a single category on a side, the divisor at the end would be 0.
  if (n == 0 || dx.size() < 2 || dy.size() < 2) return 0;
  std::vector<double> o(dx.size() * dy.size()), rows(dx.size()), cols(dy.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = std::lower_bound(dx.begin(), dx.end(), xs[i]) - dx.begin();
    const auto b = std::lower_bound(dy.begin(), dy.end(), ys[i]) - dy.begin();
    // Cells lie row by row, so code pair (a, b) is at a · columns + b. lower_bound finds the exact
    // position because each code is in its list.
    o[a * dy.size() + b] += 1;
    rows[a] += 1;
    cols[b] += 1;
  }
  double chi2 = 0;
  for (std::size_t a = 0; a < dx.size(); ++a) {
    for (std::size_t b = 0; b < dy.size(); ++b) {
      // The count expected if the sides were independent. It is never 0, since every listed
      // category occurs at least once.
      const double e = rows[a] * cols[b] / n;
      chi2 += (o[a * dy.size() + b] - e) * (o[a * dy.size() + b] - e) / e;
    }
  }
  return std::sqrt(chi2 / (n * static_cast<double>(std::min(dx.size(), dy.size()) - 1)));
}

TEST(ProfileStatistics, CramersV) {
  struct Case {
    const char* what;
    Values x, y;
    double expected;
  };
  // In the independent case each cell holds 1 and 2 · 2 / 4 = 1 is expected, so χ² is 0. In the
  // last case the codes become 1, 1, -1, -1; rounding halves to even would give 0 for 0.5 and -0.5
  // and break the match.
  const Case cases[] = {
      {"perfect association", {0, 1, 2, 0, 1, 2}, {5, 6, 7, 5, 6, 7}, 1.0},
      {"independent", {0, 0, 1, 1}, {0, 1, 0, 1}, 0.0},
      {"one category on a side", {1, 1, 1}, {0, 1, 2}, 0.0},
      {"empty", {}, {}, 0.0},
      {"the shorter length counts", {0, 1, 0, 1, 9}, {0, 1, 0, 1}, 1.0},
      {"codes round halves away from zero", {0.5, 1.4, -0.5, -1.4}, {1, 1, 0, 0}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(cramers_v(c.x, c.y), c.expected, 1e-12);
  }
  // Small tables and many-category tables (the occupied-cell path) agree
  // with the dense definition.
  MlRng rng(21);
  for (std::uint64_t categories : {3, 40, 300}) {
    Values x(2000), y(2000);
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<double>(rng.below(categories));
      // A third of the rows copy x, so the association is partial. The other codes come from about
      // half as many categories, which makes the table uneven.
      y[i] = rng.below(3) == 0 ? x[i] : static_cast<double>(rng.below(categories / 2 + 2));
    }
    SCOPED_TRACE(categories);
    const double v = cramers_v(x, y);
    EXPECT_NEAR(v, cramers_by_definition(x, y), 1e-12);
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0 + 1e-12);
  }
}

TEST(ProfileStatistics, CramersVOfDistinctRowsNeedsNoSquareTable) {
  // 10^5 distinct codes on both sides: a dense table would hold 10^10
  // cells; the result is still exact (perfect association).
  Values x(100'000), y(100'000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<double>(i);
    // Runs from 100,000 down to 1, so each code of x meets exactly one code of y.
    y[i] = static_cast<double>(x.size() - i);
  }
  EXPECT_NEAR(cramers_v(x, y), 1.0, 1e-9);
}

TEST(ProfileStatistics, DensityFollowsTheKernelSum) {
  const Values v{0, 1, 1, 2, 5};
  // Close to the σ of v, about 1.72, but not equal to it, so the bandwidth check shows that the
  // value passed in is used.
  const double sd = 1.7;
  const auto d = column_density("c", v, 0.0, 5.0, sd);
  EXPECT_EQ(d.name, "c");
  ASSERT_EQ(d.grid.size(), 100u);
  ASSERT_EQ(d.density.size(), 100u);
  // The grid goes beyond the range by a tenth on either side: 0.1 · 5 = 0.5.
  EXPECT_DOUBLE_EQ(d.grid.front(), -0.5);
  EXPECT_DOUBLE_EQ(d.grid.back(), 5.5);
  const double h = 1.06 * sd * std::pow(5.0, -0.2);
  EXPECT_DOUBLE_EQ(d.bandwidth, h);
  for (std::size_t i = 0; i < 100; ++i) {
    double s = 0;
    for (double x : v) s += std::exp(-0.5 * ((d.grid[i] - x) / h) * ((d.grid[i] - x) / h)) / 2.5066282746310002;
    // The tolerance scales with the expected value, so the thin tails are held to the same
    // relative precision as the peak.
    EXPECT_NEAR(d.density[i], s / (5 * h), 1e-14 * (s / (5 * h))) << i;
  }
  // Without min, max and σ: the grid over [0, 1] widened by 10 %, h = 1.06·m^-0.2.
  const auto bare = column_density("b", v, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_DOUBLE_EQ(bare.grid.front(), -0.1);
  EXPECT_DOUBLE_EQ(bare.grid.back(), 1.1);
  EXPECT_DOUBLE_EQ(bare.bandwidth, 1.06 * std::pow(5.0, -0.2));
  // A constant column: range and σ floored at ε, and the whole mass on one point.
  const auto flat = column_density("k", Values{3, 3, 3}, 3.0, 3.0, 0.0);
  EXPECT_DOUBLE_EQ(flat.bandwidth, 1.06 * 2.220446049250313e-16 * std::pow(3.0, -0.2));
  for (double g : flat.grid) EXPECT_NEAR(g, 3.0, 1e-14);
  // A NaN among the values reaches every point.
  for (double x : column_density("n", Values{1, kNan, 2}, 1.0, 2.0, 0.5).density) EXPECT_TRUE(std::isnan(x));
}

TEST(ProfileStatistics, DensityWindowSkipsOnlyUnderflowingTerms) {
  // A narrow bandwidth (σ given as 0.002): each grid point sees only the
  // values near it, and the grid points past 38.7 h from every value are
  // exactly 0; the rest agree with the full sum of the library's exp.
  MlRng rng(9);
  Values v;
  for (int i = 0; i < 3000; ++i) v.push_back(static_cast<double>(rng.next_u32()) / 4294967296.0);
  for (int i = 0; i < 50; ++i) v.push_back(5.0 + i * 1e-4);  // a far cluster
  // The bandwidth comes to about 0.00043, so a value reaches roughly 0.0165 to each side. Grid
  // points lie about 0.061 apart, so some 17 of them see the values in [0, 1) and most of the
  // others see nothing, which the two counts at the end rely on.
  const auto d = column_density("narrow", v, 0.0, 5.0049, 0.002);
  std::size_t zeros = 0, inside = 0;
  for (std::size_t i = 0; i < 100; ++i) {
    double s = 0;
    // exp gives 0 below about -745, and 0.5 · 38.7² is about 749, so even this full sum gains
    // nothing from terms beyond that distance.
    for (double x : v) s += std::exp(-0.5 * ((d.grid[i] - x) / d.bandwidth) * ((d.grid[i] - x) / d.bandwidth));
    const double expected = s / 2.5066282746310002 / (v.size() * d.bandwidth);
    EXPECT_NEAR(d.density[i], expected, 1e-13 * expected) << i;
    if (expected == 0) {
      EXPECT_EQ(d.density[i], 0.0) << i;
      ++zeros;
    } else {
      ++inside;
    }
  }
  // Both counts guard the test itself: without enough points on each side, the skipping or the
  // summing would go unchecked.
  EXPECT_GT(zeros, 50u);
  EXPECT_GT(inside, 15u);
}

}  // namespace
}  // namespace quorvel::ml::profiling
