// DBSCAN, OPTICS and HDBSCAN on small hand-checked inputs, their parameter
// refusals and the distance matrix they share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ml/cluster/dbscan.hpp"
#include "ml/cluster/hdbscan.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/pairwise_distance.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

using ml::testing::matrix_of;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Matrix column(const std::vector<double>& values) {
  Matrix m(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

// Five round groups of 20 rows, far apart (row i in group i % 5, laid on a
// sunflower spiral of radius 1 around a centre on a circle of radius 20):
// every group is much denser than the gaps between them.
Matrix planted_groups() {
  Matrix x(100, 2);
  for (std::size_t i = 0; i < 100; ++i) {
    const double group = static_cast<double>(i % 5);
    const double k = static_cast<double>(i / 5);
    const double r = std::sqrt((k + 0.5) / 20.0);
    x(i, 0) = 20.0 * std::cos(1.2566370614359172 * group) + r * std::cos(2.399963 * k);
    x(i, 1) = 20.0 * std::sin(1.2566370614359172 * group) + r * std::sin(2.399963 * k);
  }
  return x;
}

// True when the labels put rows i and j together exactly when their groups
// agree, and leave no row as noise.
bool is_planted_partition(const std::vector<std::int64_t>& labels) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] < 0) return false;
    for (std::size_t j = 0; j < labels.size(); ++j) {
      if ((labels[i] == labels[j]) != (i % 5 == j % 5)) return false;
    }
  }
  return labels.size() == 100;
}

template <class R>
std::string error_text(const R& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

TEST(PairwiseDistance, SymmetricWithZeroDiagonalAndSummedInFeatureOrder) {
  const Matrix x = matrix_of({{0, 0}, {3, 4}, {1e16, 1}});
  const Matrix d = pairwise_distance_matrix(x).value();
  ASSERT_EQ(d.rows(), 3u);
  EXPECT_EQ(d(0, 1), 5.0);
  EXPECT_EQ(d(1, 0), 5.0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(d(i, i), 0.0);
  EXPECT_EQ(d(0, 2), std::sqrt(1e32 + 1.0));
  EXPECT_EQ(pairwise_distance_matrix(Matrix(0, 3)).value().rows(), 0u);
}

TEST(DBSCANFit, HandCheckedLabelsCoreRowsAndEdges) {
  const Matrix x = column({3.0, 3.4, 3.7, 4.0, 2.0, 0.0, 0.3, 0.6, 1.0});
  const FittedDBSCAN fitted = DBSCAN::fit(DBSCAN{.eps = 1.0, .min_samples = 4}, x).value();
  EXPECT_EQ(fitted.labels, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(fitted.core_sample_indices, (std::vector<std::size_t>{0, 1, 2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(fitted.n_clusters, 2u);

  // Inclusive radius: 0 and 0.5 are neighbours at eps 0.5.
  const FittedDBSCAN pair = DBSCAN::fit(DBSCAN{.eps = 0.5, .min_samples = 2}, column({0.0, 0.5, 9.0})).value();
  EXPECT_EQ(pair.labels, (std::vector<std::int64_t>{0, 0, -1}));
  // min_samples 1: every row is core, none is noise.
  const FittedDBSCAN alone = DBSCAN::fit(DBSCAN{.eps = 0.1, .min_samples = 1}, column({0, 5, 5, 10})).value();
  EXPECT_EQ(alone.labels, (std::vector<std::int64_t>{0, 1, 1, 2}));
  // The border row 2.0 is within eps of core rows of both clusters and
  // keeps the first that reaches it, though listed after the second's rows.
  const FittedDBSCAN border =
      DBSCAN::fit(DBSCAN{.eps = 1.0, .min_samples = 4}, column({3.0, 3.6, 3.8, 4.0, 0, 0.2, 0.4, 1.0, 2.0})).value();
  EXPECT_EQ(border.labels, (std::vector<std::int64_t>{0, 0, 0, 0, 1, 1, 1, 1, 0}));
  EXPECT_EQ(border.core_sample_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  const FittedDBSCAN empty = DBSCAN::fit(DBSCAN{}, Matrix(0, 2)).value();
  EXPECT_TRUE(empty.labels.empty());
  EXPECT_EQ(empty.n_clusters, 0u);
}

TEST(DensityParams, RefusedInTheFitsOrderWithTheirTexts) {
  const Matrix x = column({0, 1, 2});
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {error_text(DBSCAN::fit(DBSCAN{.eps = 0.0, .min_samples = 0}, x)), "invalid parameter `eps`: must be > 0"},
      {error_text(DBSCAN::fit(DBSCAN{.eps = -1.0}, x)), "invalid parameter `eps`: must be > 0"},
      {error_text(DBSCAN::fit(DBSCAN{.eps = kNaN}, x)), "invalid parameter `eps`: must not be NaN"},
      {error_text(DBSCAN::fit(DBSCAN{.min_samples = -1}, x)), "invalid parameter `min_samples`: must be >= 1, got -1"},
      {error_text(OPTICS::fit(OPTICS{.min_samples = 0}, x)), "invalid parameter `min_samples`: must be >= 1, got 0"},
      {error_text(OPTICS::fit(OPTICS{.max_eps = 0.0}, x)), "invalid parameter `max_eps`: must be > 0 or INFINITY"},
      {error_text(OPTICS::fit(OPTICS{.max_eps = kNaN}, x)), "invalid parameter `max_eps`: must not be NaN"},
      {error_text(OPTICS::fit(OPTICS{.xi = 1.0}, x)), "invalid parameter `xi`: must be in (0, 1)"},
      {error_text(OPTICS::fit(OPTICS{.xi = 0.0}, x)), "invalid parameter `xi`: must be in (0, 1)"},
      {error_text(OPTICS::fit(OPTICS{.xi = kNaN}, x)), "invalid parameter `xi`: must not be NaN"},
      {error_text(HDBSCAN::fit(HDBSCAN{.min_cluster_size = 1, .min_samples = {}}, x)),
       "invalid parameter `min_cluster_size`: must be >= 2, got 1"},
      {error_text(HDBSCAN::fit(HDBSCAN{.min_samples = 0}, x)), "invalid parameter `min_samples`: must be >= 1, got 0"},
      {error_text(HDBSCAN::fit(HDBSCAN{.min_samples = -1}, x)),
       "invalid parameter `min_samples`: must be >= 1, got -1"},
      {error_text(HDBSCAN::fit(HDBSCAN{.min_samples = {}, .cluster_selection_epsilon = -1.0}, x)),
       "invalid parameter `cluster_selection_epsilon`: must be >= 0.0"},
      {error_text(HDBSCAN::fit(HDBSCAN{.min_samples = {}, .cluster_selection_epsilon = kNaN}, x)),
       "invalid parameter `cluster_selection_epsilon`: must not be NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_TRUE(OPTICS::fit(OPTICS{.max_eps = kInf}, x).ok());
  const Matrix bad = column({0, kNaN});
  EXPECT_EQ(error_text(DBSCAN::fit(DBSCAN{.eps = kNaN}, bad)).rfind("invalid input: input contains NaN", 0), 0u);
}

TEST(OPTICSFit, OrderingReachabilityAndSingleRow) {
  const FittedOPTICS one = OPTICS::fit(OPTICS{}, column({4.0})).value();
  EXPECT_EQ(one.ordering, (std::vector<std::size_t>{0}));
  EXPECT_EQ(one.reachability, (std::vector<double>{kInf}));
  EXPECT_EQ(one.labels, (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(one.n_clusters, 0u);

  // Equal candidates: the one appended last is taken first.
  const FittedOPTICS ties = OPTICS::fit(OPTICS{.min_samples = 1}, column({0, 1, -1})).value();
  EXPECT_EQ(ties.ordering, (std::vector<std::size_t>{0, 2, 1}));
  EXPECT_EQ(ties.reachability, (std::vector<double>{kInf, 1.0, 1.0}));
  EXPECT_EQ(ties.core_distances, (std::vector<double>{0.0, 0.0, 0.0}));

  // Rows farther apart than max_eps: nothing is core, all noise.
  const FittedOPTICS apart = OPTICS::fit(OPTICS{.min_samples = 2, .max_eps = 0.5}, column({0, 1, 2})).value();
  EXPECT_EQ(apart.ordering, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(apart.core_distances, (std::vector<double>{kInf, kInf, kInf}));
  EXPECT_EQ(apart.labels, (std::vector<std::int64_t>{-1, -1, -1}));

  const FittedOPTICS two = OPTICS::fit(OPTICS{.min_samples = 2}, column({0, 1, 1.5, 9, 10, 10.5})).value();
  EXPECT_EQ(two.ordering, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(two.core_distances, (std::vector<double>{1.0, 0.5, 0.5, 1.0, 0.5, 0.5}));
  EXPECT_EQ(two.reachability, (std::vector<double>{kInf, 1.0, 0.5, 7.5, 1.0, 0.5}));
  EXPECT_EQ(OPTICS::predict(two, column({100})), std::vector<double>(two.labels.begin(), two.labels.end()));
}

TEST(OPTICSExtract, XiCutInfinityResetsAndThresholdFallback) {
  struct Case {
    std::vector<double> reachability;
    double xi;
    std::vector<std::int64_t> labels;
  };
  const Case cases[] = {
      {{kInf, 10, 4, 4, 9}, 0.5, {-1, -1, 0, 0, -1}},
      // No steep drop: threshold 2, positions 1-3.
      {{kInf, 1, 1, 1, 50}, 0.05, {-1, 0, 0, 0, -1}},
      // A drop still open after the last pair runs to the end.
      {{kInf, 10, 4, 4, 4}, 0.5, {-1, -1, 0, 0, 0}},
      // An infinity clears the open drop; the fallback decides instead.
      {{kInf, 10, 4, kInf, 4, 4}, 0.5, {-1, -1, 0, -1, 1, 1}},
      {{kInf}, 0.05, {-1}},
      {{kInf, kInf, kInf}, 0.05, {-1, -1, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(optics_extract(c.reachability, c.xi), c.labels);
}

TEST(HDBSCANFit, HandCheckedHierarchies) {
  const Matrix x = column({0, 1, 10, 11});
  const FittedHDBSCAN split = HDBSCAN::fit(HDBSCAN{.min_cluster_size = 2, .min_samples = 1}, x).value();
  EXPECT_EQ(split.labels, (std::vector<std::int64_t>{0, 0, 1, 1}));
  EXPECT_EQ(split.probabilities, (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(split.n_clusters, 2u);

  const FittedHDBSCAN merged =
      HDBSCAN::fit(HDBSCAN{.min_cluster_size = 2, .min_samples = 1, .cluster_selection_epsilon = 9.0}, x).value();
  EXPECT_EQ(merged.labels, (std::vector<std::int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(merged.n_clusters, 1u);

  const FittedHDBSCAN few = HDBSCAN::fit(HDBSCAN{.min_cluster_size = 5, .min_samples = {}}, x).value();
  EXPECT_EQ(few.labels, (std::vector<std::int64_t>{-1, -1, -1, -1}));
  EXPECT_EQ(few.probabilities, (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(few.n_clusters, 0u);

  const FittedHDBSCAN two = HDBSCAN::fit(HDBSCAN{.min_cluster_size = 2, .min_samples = {}}, column({0, 3})).value();
  EXPECT_EQ(two.labels, (std::vector<std::int64_t>{0, 0}));

  // A far row falls out of the root before the split and stays noise.
  const FittedHDBSCAN noisy =
      HDBSCAN::fit(HDBSCAN{.min_cluster_size = 2, .min_samples = 1}, column({0, 1, 10, 11, 40})).value();
  EXPECT_EQ(noisy.labels, (std::vector<std::int64_t>{0, 0, 1, 1, -1}));
  EXPECT_EQ(noisy.probabilities, (std::vector<double>{1, 1, 1, 1, 0}));
  EXPECT_EQ(HDBSCAN{}.get_params().at("min_samples"), ParamValue::none());
}

// Every group of the planted fixture becomes one cluster, whole, for the
// default sizes and for a minimum cluster size near the group size; the
// groups lose rows one by one as the distance falls, and those rows are
// part of the group's mass.
TEST(HDBSCANFit, RecoversPlantedGroups) {
  const Matrix x = planted_groups();
  for (const HDBSCAN& config : {HDBSCAN{}, HDBSCAN{.min_cluster_size = 15, .min_samples = 5},
                                HDBSCAN{.min_cluster_size = 5, .min_samples = 1}}) {
    const FittedHDBSCAN fitted = HDBSCAN::fit(config, x).value();
    EXPECT_EQ(fitted.n_clusters, 5u) << config.min_cluster_size;
    EXPECT_TRUE(is_planted_partition(fitted.labels)) << config.min_cluster_size;
    EXPECT_EQ(fitted.probabilities, std::vector<double>(100, 1.0)) << config.min_cluster_size;
  }
}

TEST(UnionFindRanks, EqualRanksPutBUnderA) {
  UnionFind sets(4);
  sets.unite(1, 0);
  EXPECT_EQ(sets.find(0), 1u);
  sets.unite(2, 3);
  sets.unite(0, 3);
  EXPECT_EQ(sets.find(2), 1u);
}

}  // namespace
}  // namespace quorvel::ml::cluster
