/*
 * Tests the isolation forest against a plain recursive version that makes the same random draws,
 * so the trees can be compared node for node. The reference takes a member's seed, draws the
 * subsample and goes on with the same generator for columns and thresholds; any change in the
 * number or order of draws shows up as a different tree. Further tests rebuild a score, the offset
 * and the labels by hand, and cover constant data, a single training row, refusals, arena sizes
 * and parameter maps.
 */
#include "ml/ensemble/isolation_forest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ensemble_test_support.hpp"
#include "ml/ensemble/estimators.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::in_arena;
using testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The isolation tree written recursively, row lists copied, as a reference.
struct Reference {
  // s is the subsample, not the full matrix, and row numbers index into it. g is held by reference
  // because it has already been advanced by the shuffle that chose those rows.
  const Matrix& s;
  std::size_t limit;
  MlRng& g;
  std::vector<tree::TreeNode> nodes;

  // Writes nodes in preorder: a node, its whole left subtree, then its right subtree. The left
  // child therefore needs no link, as it directly follows its parent.
  void build(const std::vector<std::size_t>& rows, std::size_t depth) {
    // A leaf stores the depth reached plus the average path length for the rows still together, so
    // a leaf cut off at the limit counts the splits it did not make.
    const double leaf = static_cast<double>(depth) + average_path_length(rows.size());
    // Tested before any draw. A column drawn for a finished node would shift every later value in
    // the stream.
    if (rows.size() <= 1 || depth >= limit) return nodes.push_back({tree::TreeNode::kLeaf, leaf, 0});
    const auto f = static_cast<std::size_t>(kit::draw_row(g, s.cols()));
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t r : rows) {
      lo = std::min(lo, s(r, f));
      hi = std::max(hi, s(r, f));
    }
    // A constant column ends the branch after one draw, without trying another column and without
    // drawing a threshold.
    if (std::abs(hi - lo) < 1e-15) return nodes.push_back({tree::TreeNode::kLeaf, leaf, 0});
    const double t = lo + (hi - lo) * (static_cast<double>(g.next_u64() >> 11) * 0x1p-53);
    std::vector<std::size_t> left, right;
    for (std::size_t r : rows) (s(r, f) <= t ? left : right).push_back(r);
    // The threshold is never below lo, so left has a row; rounding can bring it up to hi, though,
    // which leaves right empty.
    if (left.empty() || right.empty()) return nodes.push_back({tree::TreeNode::kLeaf, leaf, 0});
    // Keeps an index and not a reference, because the recursive calls grow the vector and may move
    // its storage.
    const std::size_t at = nodes.size();
    nodes.push_back({f, t, 0});
    build(left, depth + 1);
    // Known only once the left subtree is complete. With two leaves under the root, left is node 1
    // and this stores 2.
    nodes[at].right = nodes.size();
    build(right, depth + 1);
  }
};

tree::NodeTree reference_tree(const Matrix& x, std::uint64_t seed, std::size_t psi) {
  MlRng g(seed);
  // Must be the generator's first use. When psi is larger than the row count, fewer than psi rows
  // come back, so the sizes below use picked.size().
  const auto picked = shuffled_indices(g, x.rows(), psi);
  Matrix s(picked.size(), x.cols());
  for (std::size_t i = 0; i < picked.size(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) s(i, j) = x(picked[i], j);
  }
  // The limit follows psi, not the number of rows picked: log2(100) is about 6.64 and gives 7, and
  // 1000 gives 10 even when only 12 rows exist.
  const auto limit = static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(psi))));
  Reference ref{s, limit, g, {}};
  std::vector<std::size_t> all(picked.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  ref.build(all, 0);
  return tree::NodeTree(std::move(ref.nodes));
}

TEST(IsolationForest, AveragePathLength) {
  EXPECT_EQ(average_path_length(0), 0.0);
  EXPECT_EQ(average_path_length(1), 0.0);
  // Two rows are a case of their own: the logarithmic formula used for larger counts would give
  // about 0.15.
  EXPECT_EQ(average_path_length(2), 1.0);
  EXPECT_NEAR(average_path_length(256), 10.2448, 5e-5);
  // 2 x (ln 9 + 0.5772) - 2 x 9 / 10 is about 3.7489. Summing the harmonic series exactly would
  // give about 3.858, so this value pins the logarithmic form.
  EXPECT_NEAR(average_path_length(10), 3.7489, 5e-5);
}

TEST(IsolationForest, TreesFollowTheirSeedsSubsamplesAndDepthLimit) {
  struct Case {
    std::size_t n;
    std::optional<std::int64_t> max_samples;
    std::size_t psi, depth_limit;
  };
  // Unset max_samples means the row count, at most 256. A given value is kept even above the row
  // count: 1000 on 12 rows still sets the normaliser and the depth limit.
  for (const Case c : {Case{10, std::nullopt, 10, 4}, Case{1000, std::nullopt, 256, 8}, Case{300, 100, 100, 7},
                       Case{12, 1000, 1000, 10}}) {
    SCOPED_TRACE("n " + std::to_string(c.n));
    const Matrix x = random_matrix(c.n, 3, c.n);
    const IsolationForestParams params{.max_samples = c.max_samples, .random_state = 21, .n_estimators = 6};
    auto fitted = fit_isolation_forest(params, x);
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    EXPECT_EQ(fitted->path_normaliser, average_path_length(c.psi));
    const auto seeds = kit::member_seeds(21, 6);
    ASSERT_EQ(fitted->trees.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(fitted->trees[i], reference_tree(x, seeds[i], c.psi)) << "tree " << i;
      EXPECT_LE(fitted->trees[i].depth(), c.depth_limit);
    }
  }
}

TEST(IsolationForest, ScoresOffsetAndLabels) {
  const Matrix x = random_matrix(100, 4, 3);
  auto fitted = fit_isolation_forest({.random_state = 8}, x);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  auto scores = fitted->score_samples(x);
  ASSERT_TRUE(scores.ok());
  // A row's score from the mean path length over the trees.
  double total = 0.0;
  // The default forest has 100 trees, hence the division by 100.0 below; the 100 in
  // average_path_length is psi for 100 rows.
  for (const auto& t : fitted->trees) total += t.walk([&](std::size_t f) { return x(5, f); });
  EXPECT_DOUBLE_EQ((*scores)[5], -std::pow(2.0, -(total / 100.0) / average_path_length(100)));
  // Sorts a copy, because scores must stay in row order for the check of row 5.
  std::vector<double> sorted = *scores;
  std::sort(sorted.begin(), sorted.end());
  // Contamination is 0.1 by default, and 0.1 x 100 rows gives index 10 in ascending order.
  EXPECT_EQ(fitted->offset, sorted[10]);
  auto labels = fitted->predict(x);
  ASSERT_TRUE(labels.ok());
  // A score equal to the offset counts as an outlier, so sorted positions 0 to 10 make 11 rows and
  // not 10.
  EXPECT_EQ(std::count(labels->begin(), labels->end(), -1.0), 11);
  EXPECT_EQ(std::count(labels->begin(), labels->end(), 1.0), 89);
  // A planted far row scores lower than every training row.
  Matrix far(1, 4);
  for (std::size_t j = 0; j < 4; ++j) far(0, j) = 50.0;
  EXPECT_LT((*fitted->score_samples(far))[0], sorted[0]);
  EXPECT_EQ((*fitted->predict(far))[0], -1.0);

  // Contamination outside 0 to 1 is accepted and the index is held within the scores: 1.0 would
  // point at 100 and is brought back to 99, as is 7.0.
  for (const double contamination : {-1.0, 0.0, 1.0, 7.0}) {
    auto f = fit_isolation_forest({.random_state = 8, .contamination = contamination}, x);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->offset, contamination <= 0 ? sorted[0] : sorted[99]) << contamination;
  }
}

TEST(IsolationForest, ConstantColumnsGiveOneLeafPerTree) {
  const Matrix x(30, 3);
  auto fitted = fit_isolation_forest({.random_state = 1, .n_estimators = 5}, x);
  ASSERT_TRUE(fitted.ok());
  for (const auto& t : fitted->trees) {
    ASSERT_EQ(t.node_count(), 1u);
    // The root draws a column, finds no range and becomes a leaf at depth 0, so its value is the
    // average path length alone.
    EXPECT_EQ(t.nodes()[0].value, average_path_length(30));
  }
  const auto scores = *fitted->score_samples(x);
  EXPECT_TRUE(std::all_of(scores.begin(), scores.end(), [&](double s) { return s == scores[0]; }));
  // The mean path equals the normaliser, so the exponent is -1 and the score is -2^-1.
  EXPECT_DOUBLE_EQ(scores[0], -0.5);
}

// The NaN scores the method keeps: one training row and max_samples unset
// make psi 1 and c = 0; predict then labels every row an inlier.
TEST(IsolationForest, OneRowScoresNaNAndPredictsInliers) {
  auto fitted = fit_isolation_forest({.random_state = 1}, Matrix(1, 2));
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // The only leaf holds a path of 0 and the normaliser is 0 as well, so the ratio is 0 / 0.
  EXPECT_TRUE(std::isnan((*fitted->score_samples(Matrix(1, 2)))[0]));
  EXPECT_EQ(*fitted->predict(Matrix(2, 2)), (std::vector<double>{1.0, 1.0}));
}

TEST(IsolationForest, RefusalsComeInOrder) {
  const Matrix x = random_matrix(8, 3, 1);
  Matrix with_nan = x;
  with_nan(2, 1) = kNaN;
  struct Case {
    const char* what;
    std::string got, want;
  };
  // The fits run while this list is built; the loop afterwards only compares texts. The last entry
  // asks for 2^40 trees and must be turned down by a size check before memory is requested.
  const std::vector<Case> cases{
      {"NaN", error_text(fit_isolation_forest({}, with_nan)),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"no rows", error_text(fit_isolation_forest({}, Matrix(0, 3))), "invalid input: X has 0 samples"},
      {"no columns", error_text(fit_isolation_forest({}, Matrix(5, 0))),
       "invalid input: IsolationForest requires at least 1 feature"},
      {"n_estimators 0", error_text(fit_isolation_forest({.n_estimators = 0}, x)),
       "invalid parameter `n_estimators`: must be >= 1, got 0"},
      {"n_estimators -1", error_text(fit_isolation_forest({.n_estimators = -1}, x)),
       "invalid parameter `n_estimators`: must be >= 1, got -1"},
      {"max_samples 1", error_text(fit_isolation_forest({.max_samples = 1}, x)),
       "invalid parameter `max_samples`: must be >= 2, got 1"},
      {"NaN contamination", error_text(fit_isolation_forest({.contamination = kNaN}, x)),
       "invalid parameter `contamination`: must not be NaN"},
      {"huge forest", error_text(fit_isolation_forest({.n_estimators = std::int64_t{1} << 40}, x)),
       "invalid input: 1099511627776 x 16 result is too large to allocate"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  auto fitted = fit_isolation_forest({.random_state = 3}, x);
  ASSERT_TRUE(fitted.ok());
  // Unlike extra trees, this model refuses wider rows as well as narrower ones.
  for (const std::size_t cols : {2u, 4u}) {
    const std::string want = "dimension mismatch: expected 3 features, got " + std::to_string(cols) + " features";
    EXPECT_EQ(error_text(fitted->score_samples(Matrix(1, cols))), want);
    EXPECT_EQ(error_text(fitted->predict(Matrix(1, cols))), want);
  }
}

TEST(IsolationForest, SameSeedSameForestUnderAnyArena) {
  // 700 rows exceed the default subsample of 256, so each tree sees a different part of the data.
  const Matrix x = random_matrix(700, 5, 2);
  const IsolationForestParams params{.random_state = 77, .n_estimators = 40};
  auto one = in_arena(1, [&] { return fit_isolation_forest(params, x); });
  auto eight = in_arena(8, [&] { return fit_isolation_forest(params, x); });
  ASSERT_TRUE(one.ok() && eight.ok());
  EXPECT_EQ(one->trees, eight->trees);
  EXPECT_EQ(one->offset, eight->offset);
  EXPECT_EQ(in_arena(1, [&] { return *one->score_samples(x); }), in_arena(8, [&] { return *eight->score_samples(x); }));
}

TEST(IsolationForest, ParameterMaps) {
  EXPECT_EQ(get_params(IsolationForestParams{}),
            (ParamMap{{"contamination", ParamValue::real(0.1)}, {"n_estimators", ParamValue::integer(100)}}));
  // max_samples is neither exported nor read, so an integer 3 leaves it unset.
  const auto p = with_params(IsolationForestParams{}, {{"contamination", ParamValue::real(0.2)},
                                                       {"n_estimators", ParamValue::integer(-1)},
                                                       {"max_samples", ParamValue::integer(3)}});
  EXPECT_EQ(p.contamination, 0.2);
  EXPECT_EQ(p.n_estimators, -1);  // kept as given; the fit refuses it
  EXPECT_FALSE(p.max_samples);
  // Contamination is read only from a real; the integer 1 is ignored and the default stays.
  EXPECT_EQ(with_params(IsolationForestParams{}, {{"contamination", ParamValue::integer(1)}}), IsolationForestParams{});
}

}  // namespace
}  // namespace quorvel::ml::ensemble
