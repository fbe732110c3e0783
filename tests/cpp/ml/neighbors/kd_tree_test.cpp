#include "ml/neighbors/kd_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "ml/neighbors/search.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::neighbors {
namespace {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

std::vector<Neighbor> brute_force(const Matrix& x, std::span<const double> q, std::size_t k) {
  std::vector<Neighbor> all;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < x.cols(); ++j) s += (q[j] - x(i, j)) * (q[j] - x(i, j));
    all.push_back({i, std::sqrt(s)});
  }
  std::stable_sort(all.begin(), all.end(), [](const Neighbor& a, const Neighbor& b) { return a.distance < b.distance; });
  all.resize(std::min(k, all.size()));
  return all;
}

std::span<const double> row_of(const Matrix& m, std::size_t i) { return m.values().subspan(i * m.cols(), m.cols()); }

TEST(KdTree, LeafAndFirstSplitShapes) {
  // 30 rows with leaf size 30: one Leaf holding 0 .. 29.
  const Matrix thirty = random_matrix(30, 2, 1);
  const KdTree one = KdTree::build(thirty, 30);
  ASSERT_EQ(one.nodes().size(), 1u);
  EXPECT_TRUE(one.nodes()[0].leaf);
  std::vector<std::size_t> ids(30);
  std::iota(ids.begin(), ids.end(), std::size_t{0});
  EXPECT_EQ(one.order(), ids);

  // 31 rows: the root splits column 0 at the 16th smallest value; 15 rows
  // go left, 16 right, every left value <= the split <= every right one.
  const Matrix x = random_matrix(31, 2, 2);
  const KdTree tree = KdTree::build(x, 30);
  const KdTree::Node& root = tree.nodes()[0];
  ASSERT_FALSE(root.leaf);
  EXPECT_EQ(root.dimension, 0u);
  std::vector<double> column;
  for (std::size_t i = 0; i < 31; ++i) column.push_back(x(i, 0));
  std::sort(column.begin(), column.end());
  EXPECT_EQ(root.value, column[15]);
  const KdTree::Node& left = tree.nodes()[root.left];
  const KdTree::Node& right = tree.nodes()[root.right];
  EXPECT_EQ(left.end - left.begin, 15u);
  EXPECT_EQ(right.end - right.begin, 16u);
  for (std::size_t i = left.begin; i < left.end; ++i) EXPECT_LE(x(tree.order()[i], 0), root.value);
  for (std::size_t i = right.begin; i < right.end; ++i) EXPECT_GE(x(tree.order()[i], 0), root.value);

  // No columns: nothing to split on, one Leaf.
  const KdTree flat = KdTree::build(Matrix(40, 0), 30);
  EXPECT_EQ(flat.nodes().size(), 1u);
  EXPECT_EQ(flat.query_k({}, 3).size(), 3u);
}

TEST(KdTree, QueryOnTheSplitValueGoesLeftAndRadiusIncludesItsEdge) {
  // Rows 0 .. 30 on a line: the split value is row 15's coordinate 15.
  Matrix x(31, 1);
  for (std::size_t i = 0; i < 31; ++i) x(i, 0) = static_cast<double>(i);
  const KdTree tree = KdTree::build(x, 30);
  ASSERT_EQ(tree.nodes()[0].value, 15.0);
  const std::vector<double> on_split{15.0};
  // Radius 0.5 from 15 holds row 15 alone, found after the left leaf's scan
  // (near side first) and the far leaf's.
  EXPECT_EQ(tree.search_radius(on_split, 0.5), (std::vector<std::size_t>{15}));
  // Radius exactly 1: rows 14 (left, met first), then 15 and 16.
  EXPECT_EQ(tree.search_radius(on_split, 1.0), (std::vector<std::size_t>{14, 15, 16}));
  EXPECT_TRUE(tree.search_radius(on_split, std::numeric_limits<double>::quiet_NaN()).empty());
  // Two rows at distance 1 tie: the lower index comes first.
  const std::vector<Neighbor> three = tree.query_k(on_split, 3);
  EXPECT_EQ(three, (std::vector<Neighbor>{{15, 0.0}, {14, 1.0}, {16, 1.0}}));
  const std::vector<Neighbor> two = tree.query_k(on_split, 2);
  EXPECT_EQ(two, (std::vector<Neighbor>{{15, 0.0}, {14, 1.0}}));
  EXPECT_TRUE(tree.query_k(on_split, 0).empty());
  EXPECT_EQ(tree.query_k(on_split, 100).size(), 31u);
}

TEST(KdTree, QueryKEqualsBruteForceAndTheScanBeyondFifteenFeatures) {
  const Matrix x = random_matrix(2000, 15, 3);
  const Matrix queries = random_matrix(40, 15, 4);
  const NeighborIndex tree = NeighborIndex::build(x, 30);
  ASSERT_NE(tree.tree(), nullptr);
  for (std::size_t k : {1, 5, 50}) {
    for (std::size_t q = 0; q < queries.rows(); ++q) {
      const auto got = tree.kneighbors(row_of(queries, q), k);
      const auto want = brute_force(x, row_of(queries, q), k);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << "k " << k << " query " << q << " rank " << i;
        EXPECT_NEAR(got[i].distance, want[i].distance, 1e-12);
      }
    }
  }
  // 16 features: no tree, and the scan finds what a tree over the same
  // rows finds.
  const Matrix wide = random_matrix(500, 16, 5);
  const NeighborIndex scan = NeighborIndex::build(wide, 30);
  EXPECT_EQ(scan.tree(), nullptr);
  const KdTree forced = KdTree::build(wide, 30);
  const Matrix wide_queries = random_matrix(10, 16, 6);
  for (std::size_t q = 0; q < 10; ++q) {
    EXPECT_EQ(scan.kneighbors(row_of(wide_queries, q), 7), forced.query_k(row_of(wide_queries, q), 7));
    auto scanned = scan.radius_neighbors(row_of(wide_queries, q), 1.6);
    auto searched = forced.search_radius(row_of(wide_queries, q), 1.6);
    std::vector<std::size_t> scanned_ids;
    for (const Neighbor& n : scanned) scanned_ids.push_back(n.index);
    std::sort(searched.begin(), searched.end());
    EXPECT_EQ(scanned_ids, searched);
  }
}

TEST(KdTree, DuplicateRowsNaNQueriesAndDeepData) {
  // 10^5 equal rows: splits by position keep the tree balanced (about
  // log2(10^5 / 30) levels), built without recursion; ties go by index.
  const Matrix same(100000, 2);
  const KdTree tree = KdTree::build(same, 30);
  std::size_t leaves = 0;
  for (const KdTree::Node& node : tree.nodes()) leaves += node.leaf ? 1 : 0;
  EXPECT_GE(leaves, 100000u / 30 / 2);
  const std::vector<double> origin{0.0, 0.0};
  EXPECT_EQ(tree.query_k(origin, 3), (std::vector<Neighbor>{{0, 0.0}, {1, 0.0}, {2, 0.0}}));
  EXPECT_EQ(tree.search_radius(origin, 0.0).size(), 100000u);

  // A NaN in the query: every distance is NaN, ordered last, ties by
  // index; the search ends.
  const Matrix x = random_matrix(200, 3, 7);
  const KdTree small = KdTree::build(x, 30);
  const std::vector<double> nan_query{0.1, std::numeric_limits<double>::quiet_NaN(), 0.2};
  const auto found = small.query_k(nan_query, 4);
  ASSERT_EQ(found.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(found[i].index, i);
    EXPECT_TRUE(std::isnan(found[i].distance));
  }
  EXPECT_TRUE(small.search_radius(nan_query, 10.0).empty());
}

}  // namespace
}  // namespace quorvel::ml::neighbors
