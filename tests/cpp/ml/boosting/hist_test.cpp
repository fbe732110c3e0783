/*
 * Checks histogram boosting from raw columns to finished trees. bin_features turns a column into
 * thresholds and one-byte codes, bin_rows codes new rows with those thresholds, build_histogram
 * sums gradients and hessians per code, and grow_tree chooses splits from such sums. Growth is
 * compared with Reference, a plain recursive grower defined here. Doubles are compared for exact
 * equality, so most inputs are picked to keep sums exact; the thread test does the opposite, so
 * that a changed order of addition would show.
 */
#include "ml/boosting/hist.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "boosting_test_support.hpp"

namespace quorvel::ml::boosting {
namespace {

using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Matrix column(const std::vector<double>& v) {
  Matrix m(v.size(), 1);
  for (std::size_t i = 0; i < v.size(); ++i) m(i, 0) = v[i];
  return m;
}

// A NaN costs one bin: at max_bins 2, {1, 2, 3} gets one threshold, but none once a NaN joins it.
// Infinities yield no threshold.
TEST(HistBinning, ThresholdsPerColumn) {
  struct Case {
    const char* what;
    std::vector<double> values;
    std::uint8_t max_bins;
    // Uniform thresholds are evenly spaced between the smallest and largest value, 2.5 apart for 0
    // .. 10 in 4 bins. Few distinct values lower the count: {2, 4} gets the single cut 3 even at
    // max_bins 255.
    bool uniform;
    std::vector<double> thresholds;
    bool has_missing;
  };
  // In the rank case t is the 11 values and e the 3 thresholds that 4 bins allow: floor(11/4) - 1
  // = 1, floor(22/4) - 1 = 4 and floor(33/4) - 1 = 7, and each value there equals its rank.
  const std::vector<Case> cases{
      {"constant", {4, 4, 4}, 255, false, {}, false},
      {"only NaN and infinities", {kNaN, kInf, -kInf}, 255, false, {}, true},
      {"max_bins 2 with NaN", {1, 2, 3, kNaN}, 2, false, {}, true},
      {"max_bins 1", {1, 2, 3}, 1, false, {}, false},
      {"max_bins 0", {1, 2, 3}, 0, false, {}, false},
      {"max_bins 2 without NaN", {1, 2, 3}, 2, false, {1}, false},
      {"two distinct values split", {5, 9, 5, 9}, 255, false, {5}, false},
      {"every value but the last", {3, 1, 2, 2}, 255, false, {1, 2}, false},
      {"ranks floor(i t / (e + 1)) - 1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, false, {1, 4, 7}, false},
      {"uniform over 0 .. 10", {0, 1, 7, 10, 3}, 4, true, {2.5, 5, 7.5}, false},
      {"uniform midpoint of two", {2, 4}, 255, true, {3}, false},
  };
  for (const Case& c : cases) {
    const BinnedData b = bin_features(column(c.values), c.max_bins, c.uniform);
    EXPECT_EQ(b.feature_bins[0].thresholds, c.thresholds) << c.what;
    EXPECT_EQ(b.feature_bins[0].has_missing, c.has_missing) << c.what;
    // Missing values get no bin of their own, so the count is thresholds + 1 with or without NaN.
    EXPECT_EQ(b.feature_bins[0].n_bins, c.thresholds.size() + 1) << c.what;
  }
}

TEST(HistBinning, CodesOfTrainingAndNewRows) {
  // A finite value's code is the number of thresholds strictly below it, so one equal to a
  // threshold stays in the lower bin: with {1, 2}, the values 1, 2, 3 get 0, 1, 2. Infinities land
  // in the end bins.
  const BinnedData b = bin_features(column({1, 2, 3, kNaN, kInf, -kInf}), 255, false);
  const FeatureBins& f = b.feature_bins[0];
  EXPECT_EQ(f.thresholds, (std::vector<double>{1, 2}));
  EXPECT_EQ(b.codes[0], (std::vector<std::uint8_t>{0, 1, 2, 2, 2, 0}));  // NaN shares the top code
  const auto rows = bin_rows(column({kNaN, 1.5, 0, 99}), b.feature_bins);
  EXPECT_EQ(rows[0], (std::vector<std::uint8_t>{2, 1, 0, 2}));
  // When training saw no NaN, a NaN in a new row gets code 0 instead of the top code.
  const BinnedData clean = bin_features(column({1, 2, 3}), 255, false);
  EXPECT_EQ(bin_rows(column({kNaN}), clean.feature_bins)[0], (std::vector<std::uint8_t>{0}));
  // 300 distinct values: 254 thresholds, 255 codes; with a NaN 253 and 254.
  std::vector<double> many(300);
  std::iota(many.begin(), many.end(), 0.0);
  const BinnedData wide = bin_features(column(many), 255, false);
  EXPECT_EQ(wide.feature_bins[0].n_bins, 255);
  EXPECT_EQ(*std::max_element(wide.codes[0].begin(), wide.codes[0].end()), 254);
  many.push_back(kNaN);
  const BinnedData holed = bin_features(column(many), 255, false);
  EXPECT_EQ(holed.feature_bins[0].n_bins, 254);
  EXPECT_EQ(holed.codes[0].back(), 253);
  EXPECT_TRUE(std::is_sorted(holed.feature_bins[0].thresholds.begin(), holed.feature_bins[0].thresholds.end()));
}

TEST(HistBinning, HistogramsSumByCode) {
  const std::vector<std::uint8_t> codes{0, 1, 0, 2, 1};
  const std::vector<double> g{1, 2, 3, 4, 5}, h{0.5, 0.5, 1, 1, 2};
  // Row 3 is left out and is the only one with code 2, so that bin stays zero. Bin 0 adds rows 0
  // and 2 (1 + 3 = 4), bin 1 rows 1 and 4 (2 + 5 = 7).
  const std::vector<std::size_t> rows{0, 1, 2, 4};
  const auto hist = build_histogram(codes, g, h, rows, 3);
  EXPECT_EQ(hist, (std::vector<HistBin>{{4, 1.5, 2}, {7, 2.5, 2}, {0, 0, 0}}));
}

// The tree grown by the rule written recursively, every node's histograms
// built from its rows (no subtraction). With integer gradients and
// hessians every sum is exact, so the two must agree node for node.
struct Reference {
  const BinnedData& b;
  const std::vector<double>& g;
  const std::vector<double>& h;
  GrowSettings s;
  HistTree tree;

  // Appends the subtree for these rows and returns the index of its root. Nodes are in preorder:
  // parent, whole left subtree, then right. grow_tree must number them the same way, since whole
  // trees are compared.
  std::uint32_t grow(const std::vector<std::size_t>& rows, std::size_t depth) {
    double G = 0, H = 0;
    for (std::size_t r : rows) G += g[r], H += h[r];
    const double lambda = s.l2_regularization;
    HistNode leaf;
    // The value v that minimises G * v + (H + lambda) * v * v / 2.
    leaf.value = -G / (H + lambda);
    const auto at = static_cast<std::uint32_t>(tree.size());
    if (depth >= s.max_depth || rows.size() < 2 * s.min_samples_leaf) return tree.push_back(leaf), at;
    // Starting at 0 and replacing only on a strictly larger gain means that a split must gain
    // something, and that ties go to the lower feature, then the lower bin.
    double best = 0;
    std::size_t bf = 0, bk = 0;
    for (std::size_t f = 0; f < b.n_features; ++f) {
      const auto hist = build_histogram(b.codes[f], g, h, rows, b.feature_bins[f].n_bins);
      double gl = 0, hl = 0;
      std::size_t nl = 0;
      // Bin k is the last one sent left. The top bin is not tried, as it would leave the right
      // side empty.
      for (std::size_t k = 0; k + 1 < hist.size(); ++k) {
        gl += hist[k].sum_gradients, hl += hist[k].sum_hessians, nl += hist[k].count;
        const std::size_t nr = rows.size() - nl;
        // Must come before the divisions: at min_samples_leaf 0 and lambda 0, an empty side would
        // give 0 / 0. The running sums are already updated, so a skipped bin still counts in later
        // cuts.
        if (nl < s.min_samples_leaf || nr < s.min_samples_leaf || nl == 0 || nr == 0) continue;
        const double vl = -gl / (hl + lambda), vr = -(G - gl) / (H - hl + lambda);
        const std::uint8_t c = s.monotone_constraints ? (*s.monotone_constraints)[f] : 0;
        // 1 rejects a left value above the right one, 2 the reverse, and 0 rejects nothing. Equal
        // values pass.
        if ((c == 1 && vl > vr) || (c == 2 && vr > vl)) continue;
        // The usual factor 1/2 is left off; it changes neither the sign nor which cut is best.
        const double gain = gl * gl / (hl + lambda) + (G - gl) * (G - gl) / (H - hl + lambda) - G * G / (H + lambda);
        if (gain > best) best = gain, bf = f, bk = k;
      }
    }
    if (best == 0) return tree.push_back(leaf), at;
    std::vector<std::size_t> left, right;
    for (std::size_t r : rows) (b.codes[bf][r] <= bk ? left : right).push_back(r);
    HistNode split;
    split.feature = static_cast<std::uint32_t>(bf);
    split.threshold_bin = static_cast<std::uint8_t>(bk);
    tree.push_back(split);
    const std::uint32_t l = grow(left, depth + 1);
    const std::uint32_t r = grow(right, depth + 1);
    // Written through the index after both calls, because the recursion pushes to tree and may
    // move its storage.
    tree[at].left = l;
    tree[at].right = r;
    return at;
  }
};

TEST(HistGrowth, MatchesTheRecursiveRuleNodeForNode) {
  MlRng rng(4);
  // GrowSettings takes the address of this list, so it has to outlive the grow_tree calls.
  const std::vector<std::uint8_t> increasing{1, 0, 2, 0};
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    const std::size_t n = 20 + rng.below(400);
    Matrix x(n, 4);
    std::vector<double> g(n), h(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The columns draw from 12, 52, 92 and 132 possible values against 8 to 255 bins, so some
      // have fewer values than bins and others more.
      for (std::size_t j = 0; j < 4; ++j) x(i, j) = static_cast<double>(rng.below(12 + 40 * j));
      g[i] = static_cast<double>(rng.below(9)) - 4.0;
      // At least 1, which keeps the denominators of non-empty nodes positive in the trials without
      // l2.
      h[i] = static_cast<double>(1 + rng.below(3));
    }
    const BinnedData b = bin_features(x, static_cast<std::uint8_t>(8 + rng.below(248)), trial % 3 == 0);
    GrowSettings s{.l2_regularization = static_cast<double>(trial % 2),
                   .max_depth = 1 + rng.below(7),
                   .min_samples_leaf = rng.below(12),
                   .monotone_constraints = trial % 4 == 1 ? &increasing : nullptr};
    std::vector<std::size_t> rows(n);
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    // Exact sums do not depend on row order, so reversed rows must still give the same tree.
    if (trial % 5 == 2) std::reverse(rows.begin(), rows.end());
    Reference ref{b, g, h, s, {}};
    ref.grow(rows, 0);
    EXPECT_EQ(grow_tree(b, g, h, rows, s), ref.tree);
  }
}

TEST(HistGrowth, OneSplitLeavesAndConstraints) {
  // Two groups of 20 rows: one split into [split, left, right].
  Matrix x(40, 1);
  std::vector<double> g(40), h(40, 1.0);
  for (std::size_t i = 0; i < 40; ++i) {
    x(i, 0) = i < 20 ? 0.0 : 1.0;
    g[i] = i < 20 ? 1.0 : -1.0;
  }
  const BinnedData b = bin_features(x, 255, false);
  std::vector<std::size_t> all(40);
  std::iota(all.begin(), all.end(), std::size_t{0});
  // The root's gradients cancel, and the cut gains 20 * 20 / 20 on each side, 40 in all. The
  // leaves are -20 / 20 = -1 and 20 / 20 = 1.
  const HistTree tree = grow_tree(b, g, h, all, GrowSettings{});
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].feature, 0u);
  EXPECT_EQ(tree[0].left, 1u);
  EXPECT_EQ(tree[0].right, 2u);
  EXPECT_EQ(tree[1].value, -1.0);
  EXPECT_EQ(tree[2].value, 1.0);
  EXPECT_EQ(evaluate_tree(tree, b.codes, 0), -1.0);
  EXPECT_EQ(evaluate_tree(tree, b.codes, 39), 1.0);
  // Fewer than 40 rows at min_samples_leaf 20, or max_depth 0: one leaf.
  const std::vector<std::size_t> fewer(all.begin() + 1, all.end());
  EXPECT_EQ(grow_tree(b, g, h, fewer, GrowSettings{}).size(), 1u);
  EXPECT_EQ(grow_tree(b, g, h, all, GrowSettings{.max_depth = 0}).size(), 1u);
  // Increasing: the left value (-1) is below the right (1), allowed; a
  // decreasing constraint forbids it.
  const std::vector<std::uint8_t> up{1}, down{2};
  EXPECT_EQ(grow_tree(b, g, h, all, GrowSettings{.monotone_constraints = &up}).size(), 3u);
  EXPECT_EQ(grow_tree(b, g, h, all, GrowSettings{.monotone_constraints = &down}).size(), 1u);
  // min_samples_leaf 0 never splits off an empty child.
  const HistTree zero = grow_tree(b, g, h, all, GrowSettings{.max_depth = 50, .min_samples_leaf = 0});
  // Each child holds a single code, so the one possible cut leaves a side empty and growth stops
  // despite the depth of 50.
  EXPECT_EQ(zero.size(), 3u);
}

TEST(HistGrowth, SubtractionEqualsTheDirectHistogram) {
  const Matrix x = testing::random_matrix(300, 3, 9);
  const BinnedData b = bin_features(x, 32, false);
  std::vector<double> g(300), h(300);
  MlRng rng(2);
  for (std::size_t i = 0; i < 300; ++i) {
    g[i] = static_cast<double>(rng.below(64)) / 8.0 - 4.0;  // exact in binary
    h[i] = static_cast<double>(1 + rng.below(4)) / 4.0;
  }
  std::vector<std::size_t> all(300), left, right;
  std::iota(all.begin(), all.end(), std::size_t{0});
  // The cut is on feature 0 only, but it divides the rows for the histograms of all three
  // features.
  for (std::size_t r : all) (b.codes[0][r] <= 10 ? left : right).push_back(r);
  for (std::size_t f = 0; f < 3; ++f) {
    const std::size_t bins = b.feature_bins[f].n_bins;
    const auto parent = build_histogram(b.codes[f], g, h, all, bins);
    const auto small = build_histogram(b.codes[f], g, h, left, bins);
    auto larger = parent;
    for (std::size_t k = 0; k < bins; ++k) {
      larger[k].sum_gradients -= small[k].sum_gradients;
      larger[k].sum_hessians -= small[k].sum_hessians;
      larger[k].count -= small[k].count;
    }
    // Equality holds to the bit because gradients are multiples of 1/8 and hessians of 1/4; with
    // rounded sums the difference could be off in the last bits.
    EXPECT_EQ(larger, build_histogram(b.codes[f], g, h, right, bins));
  }
}

// Nodes big enough for the pool build their feature groups as parallel
// tasks; the trees and every row's leaf value are the same bits on one,
// three and sixteen threads.
TEST(HistGrowth, TreesAreTheSameWhateverTheFeatureGroups) {
  constexpr std::size_t n = 5000, d = 10;
  const Matrix x = testing::random_matrix(n, d, 21);
  const BinnedData b = bin_features(x, 255, false);
  std::vector<double> g(n), h(n);
  MlRng rng(5);
  for (std::size_t i = 0; i < n; ++i) {
    g[i] = std::sin(static_cast<double>(i)) + x(i, 3) * 0.3;  // not exact: the order of the sums shows
    h[i] = 0.25 + static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  }
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), std::size_t{0});
  const GrowSettings settings{.max_depth = 6, .min_samples_leaf = 5};
  for (const bool unit : {false, true}) {
    const std::vector<double> hess = unit ? std::vector<double>(n, 1.0) : h;
    std::vector<double> values_one(n);
    const HistTree one = testing::in_arena(1, [&] { return grow_tree(b, g, hess, all, settings, values_one); });
    // A tree of only a few nodes would match on any thread count and prove little.
    ASSERT_GT(one.size(), 20u);
    for (int threads : {3, 16}) {
      std::vector<double> values(n);
      const HistTree tree = testing::in_arena(threads, [&] { return grow_tree(b, g, hess, all, settings, values); });
      EXPECT_EQ(tree, one) << threads << " threads, unit hessians " << unit;
      EXPECT_EQ(values, values_one) << threads << " threads, unit hessians " << unit;
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::boosting
