// What the ensemble tests share: error texts, running a call inside an
// arena of a given size, comparing fitted members, replaying a member's
// draws, and small data sets.
#pragma once

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/kit/labels.hpp"
#include "ml/tree/nodes.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::ensemble::testing {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// fn() run inside a task arena of `threads` threads.
template <class Fn>
auto in_arena(int threads, Fn&& fn) {
  tbb::task_arena arena(threads);
  return arena.execute(std::forward<Fn>(fn));
}

template <class Member>
const tree::NodeTree& nodes_of(const Member& m) {
  if constexpr (requires { m.tree.tree(); }) {
    return m.tree.tree();
  } else {
    return m.root;
  }
}

template <class Member>
const std::vector<std::size_t>& columns_of(const Member& m) {
  if constexpr (requires { m.feature_indices; }) {
    return m.feature_indices;
  } else {
    return m.columns;
  }
}

// Members equal node for node and column for column.
template <class Member>
void expect_same_members(const std::vector<Member>& a, const std::vector<Member>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(columns_of(a[i]), columns_of(b[i])) << "member " << i;
    EXPECT_EQ(nodes_of(a[i]), nodes_of(b[i])) << "member " << i;
  }
}

// A member's draws replayed from its seed: `rows` bootstrap rows, then the
// shuffle of d columns cut to k.
struct ReplayedDraws {
  std::vector<std::size_t> rows;
  std::vector<std::size_t> columns;
};
inline ReplayedDraws replay_bootstrap(std::uint64_t seed, std::size_t n, std::size_t rows, std::size_t d,
                                      std::size_t k) {
  MlRng g(seed);
  ReplayedDraws out;
  for (std::size_t i = 0; i < rows; ++i) out.rows.push_back(static_cast<std::size_t>(kit::draw_row(g, n)));
  out.columns = shuffled_indices(g, d, k);
  return out;
}

// The rows 0 .. n - 1 missing from `drawn`, ascending.
inline std::vector<std::size_t> undrawn(const std::vector<std::size_t>& drawn, std::size_t n) {
  std::vector<bool> seen(n, false);
  for (std::size_t r : drawn) seen[r] = true;
  std::vector<std::size_t> out;
  for (std::size_t r = 0; r < n; ++r) {
    if (!seen[r]) out.push_back(r);
  }
  return out;
}

// y = the sum of the first two columns' signs: a step function trees fit.
inline std::vector<double> step_targets(const Matrix& x) {
  std::vector<double> y(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) y[i] = (x(i, 0) > 0 ? 1.0 : 0.0) + (x.cols() > 1 && x(i, 1) > 0 ? 1.0 : 0.0);
  return y;
}

// A one-leaf tree answering `value`.
inline tree::NodeTree leaf_tree(double value) {
  return tree::NodeTree({tree::TreeNode{tree::TreeNode::kLeaf, value, 0}});
}

}  // namespace quorvel::ml::ensemble::testing
