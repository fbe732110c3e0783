// Ward agglomerative clustering and BIRCH: the worked examples, the merge
// list against a plain O(n^3) reference, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blobs.hpp"
#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/birch.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

using ml::testing::matrix_of;

// Ward as the merge procedure states it: the growing table indexed by ID,
// every live pair scanned at every merge.
std::vector<MergeStep> reference_ward(const Matrix& x, std::size_t n_clusters) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  // Rows take IDs 0 to n - 1 and merge t takes ID n + t. At most n - 1 merges happen, so the
  // highest ID is 2n - 2 and 2n slots are enough.
  const std::size_t ids = 2 * n;
  std::vector<double> table(ids * ids, 0.0);
  std::vector<std::vector<double>> centroid(ids, std::vector<double>(d));
  // Kept as doubles so that the weights below never divide as integers. The 1.0 is right for
  // single rows; a merged ID gets its real size before it is first read.
  std::vector<double> size(ids, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t f = 0; f < d; ++f) centroid[i][f] = x(i, f);
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0;
      for (std::size_t f = 0; f < d; ++f) s += (x(i, f) - x(j, f)) * (x(i, f) - x(j, f));
      table[i * ids + j] = std::sqrt(s);
    }
  }
  std::vector<std::size_t> active(n);
  for (std::size_t i = 0; i < n; ++i) active[i] = i;
  std::vector<MergeStep> steps;
  // n_clusters must be at least 1. With 0 the loop would go on with a single live cluster, find no
  // pair and read active[1] past the end.
  while (active.size() > n_clusters) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t bp = 0, bq = 1;
    for (std::size_t p = 0; p < active.size(); ++p) {
      for (std::size_t q = p + 1; q < active.size(); ++q) {
        const double v = table[active[p] * ids + active[q]];
        // The strict comparison keeps the first pair scanned among equals. Because active stays in
        // ascending ID order, that is the pair with the lowest IDs: rows 0, 1, 2, 3 on a line all
        // have neighbours at distance 1, and (0, 1) wins over (1, 2) and (2, 3).
        if (v < best) {
          best = v;
          bp = p;
          bq = q;
        }
      }
    }
    const std::size_t a = active[bp], b = active[bq], m = n + steps.size();
    steps.push_back(MergeStep{a, b, best, static_cast<std::uint64_t>(size[a] + size[b])});
    double dab = 0;
    for (std::size_t f = 0; f < d; ++f) dab += (centroid[a][f] - centroid[b][f]) * (centroid[a][f] - centroid[b][f]);
    // Ward distance taken afresh from the centroids. For two single rows the factor is sqrt(2 * 1
    // * 1 / 2) = 1, which is the plain distance the table starts with. In exact arithmetic this
    // equals best, but rounding may differ in the last bits.
    dab = std::sqrt(dab) * std::sqrt(2 * size[a] * size[b] / (size[a] + size[b]));
    for (std::size_t f = 0; f < d; ++f) {
      centroid[m][f] = (size[b] * centroid[b][f] + size[a] * centroid[a][f]) / (size[a] + size[b]);
    }
    for (std::size_t k : active) {
      // a and b are still in active here, since they are erased only after their distances to the
      // others have been used.
      if (k == a || k == b) continue;
      const double nk = size[k], dka = table[k * ids + a], dkb = table[k * ids + b];
      // Lance-Williams update for Ward. With rows 0 and 1 merged (dab = 1) and k the row at 10,
      // dka is 10 and dkb is 9, so the bracket is (2 * 100 + 2 * 81 - 1) / 3 = 120.33 and the new
      // distance is about 10.97. The centroids agree: 9.5 * sqrt(2 * 2 * 1 / 3) gives the same.
      const double bracket = ((nk + size[a]) * dka * dka + (nk + size[b]) * dkb * dkb - nk * dab * dab) /
                             (nk + size[a] + size[b]);
      // Rounding can push a bracket that should be 0 slightly below it. Its square root would be
      // NaN, which never compares less than best, so the pair could never be chosen.
      const double v = bracket > 0 ? std::sqrt(bracket) : 0.0;
      // Both halves are written because the scan reads the row of the lower ID, while the update
      // above reads the row of k, which may be the lower or the higher one.
      table[m * ids + k] = v;
      table[k * ids + m] = v;
    }
    size[m] = size[a] + size[b];
    // bq is greater than bp, so it goes first; erasing bp first would shift the entry at bq one
    // place down.
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bq));
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bp));
    // The new ID is larger than every live one, so appending it keeps active ascending, which the
    // tie rule depends on.
    active.push_back(m);
  }
  return steps;
}

TEST(Ward, WorkedExamples) {
  const auto two = AgglomerativeClustering::fit({.n_clusters = 2}, matrix_of({{0}, {1}, {10}, {11}})).value();
  EXPECT_EQ(two.children, (std::vector<MergeStep>{{0, 1, 1.0, 2}, {2, 3, 1.0, 2}}));
  EXPECT_EQ(two.labels, (std::vector<std::uint64_t>{0, 0, 1, 1}));
  const auto far = AgglomerativeClustering::fit({.n_clusters = 2}, matrix_of({{0}, {1}, {50}})).value();
  EXPECT_EQ(far.children, (std::vector<MergeStep>{{0, 1, 1.0, 2}}));
  // Labels follow the live cluster IDs in ascending order, not the row order. The row at 50 keeps
  // ID 2 and the merged pair has ID 3, so the lone row gets label 0 and the pair gets 1.
  EXPECT_EQ(far.labels, (std::vector<std::uint64_t>{1, 1, 0}));
  // Equal distances: the pair with the lowest IDs merges first, into ID 4.
  const auto line = AgglomerativeClustering::fit({.n_clusters = 3}, matrix_of({{0}, {1}, {2}, {3}})).value();
  EXPECT_EQ(line.children, (std::vector<MergeStep>{{0, 1, 1.0, 2}}));
  EXPECT_EQ(line.labels, (std::vector<std::uint64_t>{2, 2, 0, 1}));
  const auto none = AgglomerativeClustering::fit({.n_clusters = 3}, matrix_of({{5}, {1}, {3}})).value();
  EXPECT_TRUE(none.children.empty());
  EXPECT_EQ(none.labels, (std::vector<std::uint64_t>{0, 1, 2}));
  const auto all = AgglomerativeClustering::fit({.n_clusters = 1}, testing::blobs()).value();
  // Going from 36 rows to one cluster takes 35 merges, and the last one must hold every row.
  EXPECT_EQ(all.children.size(), 35u);
  EXPECT_EQ(all.children.back().size, 36u);
  EXPECT_EQ(all.labels, std::vector<std::uint64_t>(36, 0));
  const auto three = AgglomerativeClustering::fit({.n_clusters = 3}, testing::blobs()).value();
  EXPECT_TRUE(testing::is_blob_partition(three.labels));
  // No features: every distance is 0 and merges follow ID order.
  const auto flat = AgglomerativeClustering::fit({.n_clusters = 1}, Matrix(3, 0)).value();
  // Rows 0 and 1 become ID 3, which then joins the remaining row 2. The lower ID is listed first,
  // and the last field counts the rows in the merged cluster, here 3.
  EXPECT_EQ(flat.children, (std::vector<MergeStep>{{0, 1, 0.0, 2}, {2, 3, 0.0, 3}}));
}

TEST(Ward, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // n_clusters 9 is out of range for one row as well, so this message shows that the NaN check
  // comes before the range check.
  EXPECT_EQ(AgglomerativeClustering::fit({.n_clusters = 9}, matrix_of({{nan}})).error().to_string(),
            "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
  EXPECT_EQ(AgglomerativeClustering::fit({.n_clusters = 7}, Matrix(5, 1)).error().to_string(),
            "invalid parameter `n_clusters`: must be in [1, 5], got 7");
  EXPECT_EQ(AgglomerativeClustering::fit({.n_clusters = 0}, Matrix(5, 1)).error().to_string(),
            "invalid parameter `n_clusters`: must be in [1, 5], got 0");
  EXPECT_EQ(AgglomerativeClustering::fit({.n_clusters = -1}, Matrix(5, 1)).error().to_string(),
            "invalid parameter `n_clusters`: must be in [1, 5], got -1");
  // With no rows there is no valid cluster count, so even 1 is refused.
  EXPECT_FALSE(AgglomerativeClustering::fit({.n_clusters = 1}, Matrix(0, 1)).ok());
}

TEST(Ward, CachedMinimaGiveThePlainScansMergeList) {
  // Small integer coordinates: many equal distances, so the tie rule is
  // exercised at almost every merge.
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    Matrix x = ml::testing::random_matrix(200, 3, seed);
    for (double& v : x.values()) v = std::round(v * 3);
    for (std::size_t k : {1u, 7u}) {
      const auto fitted = AgglomerativeClustering::fit({.n_clusters = static_cast<std::int64_t>(k)}, x).value();
      // Compared with == and no tolerance, so the fit and the reference have to agree on the order
      // of merges as well as on the pairs, including among ties.
      EXPECT_EQ(fitted.children, reference_ward(x, k)) << seed << " " << k;
    }
  }
}

TEST(Birch, RefusalsInTheirOrder) {
  const Matrix x = matrix_of({{0}, {1}});
  struct Case {
    const char* what;
    Birch config;
    std::string message;
  };
  // NaN has its own case because NaN <= 0 is false, so a plain range comparison would let it
  // through. The expected texts name the value only for the negative counts.
  const Case cases[] = {
      {"threshold 0", Birch{.threshold = 0.0}, "invalid parameter `threshold`: must be > 0"},
      {"threshold NaN", Birch{.threshold = std::numeric_limits<double>::quiet_NaN()},
       "invalid parameter `threshold`: must not be NaN"},
      {"branching_factor 1", Birch{.branching_factor = 1}, "invalid parameter `branching_factor`: must be >= 2"},
      {"branching_factor -1", Birch{.branching_factor = -1},
       "invalid parameter `branching_factor`: must be >= 2, got -1"},
      {"n_clusters 0", Birch{.n_clusters = 0}, "invalid parameter `n_clusters`: must be >= 1"},
      {"n_clusters -1", Birch{.n_clusters = -1}, "invalid parameter `n_clusters`: must be >= 1, got -1"},
  };
  for (const Case& c : cases) {
    auto fitted = Birch::fit(c.config, x);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
    // Even with no rows to read.
    EXPECT_FALSE(Birch::fit(c.config, Matrix(0, 1)).ok()) << c.what;
  }
}

TEST(Birch, WorkedExamples) {
  struct Case {
    const char* what;
    Matrix x;
    Birch config;
    std::vector<double> centres;  // one feature
    std::vector<std::uint64_t> labels;
  };
  // Merging 0 and 10 gives centre 5 and radius 5, so a threshold of exactly 5 still absorbs the
  // row. In the two splits case the centres come in neither arrival nor sorted order, and the
  // labels index that list: row 0 has label 1 and row 100 has label 0. With one cluster the centre
  // is weighted by rows, 115 / 4 = 28.75.
  const Case cases[] = {
      {"identical rows absorbed", matrix_of({{2}, {2}}), Birch{}, {2}, {0, 0}},
      {"radius 5 opens a feature", matrix_of({{0}, {10}}), Birch{}, {0, 10}, {0, 1}},
      {"radius exactly 5 absorbed", matrix_of({{0}, {10}}), Birch{.threshold = 5}, {5}, {0, 0}},
      {"two splits", matrix_of({{0}, {10}, {100}, {5}}), Birch{.threshold = 0.5, .branching_factor = 2},
       {100, 0, 5, 10}, {1, 3, 0, 2}},
      {"n_clusters above the features", matrix_of({{0}, {10}}), Birch{.n_clusters = 5}, {0, 10}, {0, 1}},
      {"n_clusters 1", matrix_of({{0}, {10}, {100}, {5}}), Birch{.n_clusters = 1}, {28.75}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto fitted = Birch::fit(c.config, c.x);
    ASSERT_TRUE(fitted.ok()) << c.what << ": " << fitted.error().to_string();
    EXPECT_EQ(std::vector<double>(fitted->cluster_centers.values().begin(), fitted->cluster_centers.values().end()),
              c.centres)
        << c.what;
    EXPECT_EQ(fitted->labels, c.labels) << c.what;
    EXPECT_EQ(fitted->n_clusters, c.centres.size()) << c.what;
  }
  // A fit on no rows succeeds with no centres, and predict then answers -1 for a row because it
  // has nothing to assign it to.
  const FittedBirch empty = Birch::fit(Birch{}, Matrix(0, 2)).value();
  EXPECT_EQ(empty.n_clusters, 0u);
  EXPECT_EQ(Birch::predict(empty, matrix_of({{1, 1}})), (std::vector<double>{-1.0}));
}

TEST(Birch, GlobalStepMergesTheClosestPairsToTheBlobs) {
  const auto fitted = Birch::fit(Birch{.threshold = 0.3, .n_clusters = 3}, testing::blobs()).value();
  EXPECT_EQ(fitted.n_clusters, 3u);
  EXPECT_TRUE(testing::is_blob_partition(fitted.labels));
  // Each feature holds a linear sum, a count and a sum of squares, here for single rows at 0, 3
  // and 1.
  std::vector<ClusteringFeature> features{{{0.0}, 1, 0.0}, {{3.0}, 1, 9.0}, {{1.0}, 1, 1.0}};
  // Asking for more clusters than there are features must leave the list alone, as the next call
  // works on the same list.
  EXPECT_EQ(merge_subclusters(features, 5), 3u);
  EXPECT_EQ(merge_subclusters(features, 2), 2u);
  // The closest pair is 0 and 1, at indices 0 and 2. Its merge lands at the lower index with n = 2
  // and linear sum 1, so its centre is 0.5 and lies 2.5 from the feature at 3.
  EXPECT_EQ(features[0].n, 2u);
  EXPECT_EQ(features[0].linear_sum, (std::vector<double>{1.0}));
  EXPECT_DOUBLE_EQ(subcluster_distance(features[0], features[1]), 2.5);
}

}  // namespace
}  // namespace quorvel::ml::cluster
