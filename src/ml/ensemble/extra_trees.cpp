/*
 * Fits forests of randomised trees and answers predictions from them. A fit checks its input,
 * turns the parameters into one Plan, and grows the trees as separate member tasks that share only
 * read-only data: the matrix, the targets or class indices, and the Plan. Each task owns its
 * generator, its column copy and a row permutation that splits reorder in place, so a node is just
 * a range of that permutation. The importances, kept per tree column while growing, are mapped
 * back to training columns once the whole forest exists.
 */
#include "ml/ensemble/extra_trees.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/kit/member_runner.hpp"
#include "ml/ensemble/members.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::ensemble {
namespace {

constexpr double kMinRange = 1e-15;

// Checked parameters in the form the growing loops use, read by each tree task and changed by
// none. The number of seeds is the number of trees.
struct Plan {
  std::vector<std::uint64_t> seeds;
  std::size_t k = 0;
  std::uint64_t depth_limit = tree::kDefaultDepthLimit;
  std::uint64_t min_samples_split = 2;
};

Result<Plan, MlError> plan_trees(const ExtraTreesParams& params, std::size_t d) {
  QV_TRY_ASSIGN(const auto counts,
                detail::check_member_counts(params.n_estimators, params.max_depth, params.min_samples_split));
  QV_TRY_ASSIGN(const auto columns, detail::check_optional_count("max_features", params.max_features));
  Plan plan;
  // The test is whether max_features is set, not whether it is non-zero: a set 0 gives k = 0, so
  // no node has a column to try and each tree is a single leaf. Unset with d = 10 gives ceil(3.16)
  // = 4 columns.
  plan.k = std::min(d, columns ? *columns : kit::sqrt_columns(d));
  // A max_depth of 0 is kept as a real limit: the root has depth 0, so it becomes a leaf at once.
  if (counts.max_depth) plan.depth_limit = static_cast<std::uint64_t>(*counts.max_depth);
  plan.min_samples_split = static_cast<std::uint64_t>(counts.min_samples_split);
  plan.seeds = kit::member_seeds(params.random_state, counts.n_estimators);
  return plan;
}

// A node's rows are samples[begin, end), with the root at depth 0. The two children of a split
// tile their parent's range, so nodes waiting to be grown never overlap.
struct NodeRows {
  std::size_t begin;
  std::size_t end;
  std::size_t depth;
};

// One tree's columns, copied column after column so a node reads each
// column contiguously through its row indices.
class TreeColumns {
 public:
  // Column numbers in this class are positions in the tree's own subset; only this copy reads
  // through `columns`. With 3 rows, row 2 of tree column 1 sits at 1 * 3 + 2 = 5.
  TreeColumns(MatrixView x, const std::vector<std::size_t>& columns) : n_(x.rows()), values_(x.rows() * columns.size()) {
    for (std::size_t j = 0; j < columns.size(); ++j) {
      for (std::size_t r = 0; r < n_; ++r) values_[j * n_ + r] = x(r, columns[j]);
    }
  }
  double at(std::size_t column, std::size_t row) const noexcept { return values_[column * n_ + row]; }

 private:
  std::size_t n_;
  std::vector<double> values_;
};

// The threshold drawn for column c over rows, or nullopt when the column is
// (nearly) constant there, which consumes no draw.
std::optional<double> draw_threshold(const TreeColumns& xs, std::size_t c, std::span<const std::size_t> rows,
                                     MlRng& g) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const std::size_t r : rows) {
    const double v = xs.at(c, r);
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // A column that is NaN in all the node's rows leaves lo at +infinity and hi at -infinity, so it
  // passes this test and does consume a draw. Its threshold is NaN, which sends each row right,
  // and the caller drops the try for its empty left side.
  if (std::abs(hi - lo) < kMinRange) return std::nullopt;
  // The top 53 bits fit a double exactly, so u lies in [0, 1). With lo = 2, hi = 6 and u = 0.25
  // the threshold is 3.
  const double u = static_cast<double>(g.next_u64() >> 11) * 0x1p-53;
  return lo + (hi - lo) * u;
}

// Reorders the node's range so left rows come first, and returns how many there are. Both sides
// keep their relative order, which fixes the order of later floating-point sums. For rows 4, 1, 7,
// 3 where 1 and 3 pass, the range becomes 1, 3, 4, 7 and the result is 2. The test must stay the
// same as the one used for scoring, or a child could differ from the one that was scored.
std::size_t partition_rows(const TreeColumns& xs, std::vector<std::size_t>& samples, const NodeRows& node,
                           std::size_t c, double threshold, std::vector<std::size_t>& right) {
  right.clear();
  std::size_t write = node.begin;
  for (std::size_t i = node.begin; i < node.end; ++i) {
    const std::size_t row = samples[i];
    if (xs.at(c, row) <= threshold) {
      // `write` never overtakes `i`, so no row is overwritten before it has been read.
      samples[write++] = row;
    } else {
      right.push_back(row);
    }
  }
  std::copy(right.begin(), right.end(), samples.begin() + static_cast<std::ptrdiff_t>(write));
  return write - node.begin;
}

// The best try so far at one node. `column` is a tree column, and the score starts at -infinity so
// that the first comparable score is taken, even one that is not positive.
struct Best {
  std::size_t column = 0;
  double threshold = 0.0;
  double score = -std::numeric_limits<double>::infinity();
  bool found = false;
};

ExtraTree grow_regression_tree(MatrixView x, const std::vector<double>& y, const Plan& plan, std::size_t index) {
  // One generator serves the column choice and then all thresholds, so adding, dropping or moving
  // a draw changes the rest of the tree for a given seed.
  MlRng g(plan.seeds[index]);
  ExtraTree out;
  out.columns = shuffled_indices(g, x.cols(), plan.k);
  out.importances.assign(plan.k, 0.0);
  const TreeColumns xs(x, out.columns);
  const std::size_t n = x.rows();
  std::vector<std::size_t> samples(n), right;
  for (std::size_t i = 0; i < n; ++i) samples[i] = i;

  tree::PreorderBuilder<NodeRows> builder(NodeRows{0, n, 0});
  while (!builder.done()) {
    // Each node taken here is answered by exactly one leaf or split call before the loop goes
    // round again.
    const NodeRows node = builder.next();
    const std::span<const std::size_t> rows(samples.data() + node.begin, node.end - node.begin);
    const std::size_t m = rows.size();
    const double md = static_cast<double>(m);
    double sum = 0.0;
    for (const std::size_t r : rows) sum += y[r];
    const double mean = sum / md;
    // With min_samples_split at 0 or 1 a one-row node gets past this test, but its variance is 0
    // and it ends as a leaf just below.
    if (node.depth >= plan.depth_limit || m < plan.min_samples_split) {
      builder.leaf(mean);
      continue;
    }
    double variance = 0.0;
    for (const std::size_t r : rows) variance += (y[r] - mean) * (y[r] - mean);
    variance /= md;
    if (variance < 1e-15) {
      builder.leaf(mean);
      continue;
    }
    Best best;
    for (std::size_t c = 0; c < plan.k; ++c) {
      const auto threshold = draw_threshold(xs, c, rows, g);
      if (!threshold) continue;
      // Count, sum and sum of squares per side give both squared errors in one pass. For targets
      // 1, 3 on the left and 10, 12 on the right, the left error is 2 * (10/2 - 2 * 2) = 2 and the
      // right is also 2. The node variance is 21.25, so the score is 21.25 - 4/4 = 20.25.
      double nl = 0, nr = 0, sl = 0, sr = 0, ql = 0, qr = 0;
      for (const std::size_t r : rows) {
        const double v = y[r];
        if (xs.at(c, r) <= *threshold) {
          ++nl, sl += v, ql += v * v;
        } else {
          ++nr, sr += v, qr += v * v;
        }
      }
      // Rounding can lift the threshold to hi, which leaves the right side empty when no row is
      // NaN. Skipping here also avoids dividing by zero below.
      if (nl == 0 || nr == 0) continue;
      const double sse_l = nl * (ql / nl - (sl / nl) * (sl / nl));
      const double sse_r = nr * (qr / nr - (sr / nr) * (sr / nr));
      const double score = variance - (sse_l + sse_r) / md;
      if (score > best.score) best = Best{c, *threshold, score, true};
    }
    // The draws spent on rejected tries are not given back, so later nodes continue from the
    // advanced generator.
    if (!best.found || !(best.score > 0.0)) {
      builder.leaf(mean);
      continue;
    }
    // `rows` views the same storage as `samples`, so the partition has to wait until all columns
    // have been scored.
    const std::size_t n_left = partition_rows(xs, samples, node, best.column, best.threshold, right);
    // Weighting by node size makes a split near the root count for more: a score of 20.25 over 4
    // rows adds 81.
    out.importances[best.column] += best.score * md;
    builder.split(best.column, best.threshold, NodeRows{node.begin, node.begin + n_left, node.depth + 1},
                  NodeRows{node.begin + n_left, node.end, node.depth + 1});
  }
  out.root = std::move(builder).finish();
  return out;
}

// Follows the regression grower's draw and partition order but scores by Gini decrease. `labels`
// holds class indices used directly as subscripts, so each must be below classes.size().
ExtraTree grow_classification_tree(MatrixView x, const std::vector<std::uint32_t>& labels,
                                   const kit::ClassList& classes, const Plan& plan, std::size_t index) {
  MlRng g(plan.seeds[index]);
  ExtraTree out;
  out.columns = shuffled_indices(g, x.cols(), plan.k);
  out.importances.assign(plan.k, 0.0);
  const TreeColumns xs(x, out.columns);
  const std::size_t n = x.rows(), n_classes = classes.size();
  std::vector<std::size_t> samples(n), right;
  for (std::size_t i = 0; i < n; ++i) samples[i] = i;
  std::vector<std::uint64_t> counts(n_classes), left_counts(n_classes), right_counts(n_classes);

  tree::PreorderBuilder<NodeRows> builder(NodeRows{0, n, 0});
  while (!builder.done()) {
    const NodeRows node = builder.next();
    const std::span<const std::size_t> rows(samples.data() + node.begin, node.end - node.begin);
    const std::size_t m = rows.size();
    const double md = static_cast<double>(m);
    std::fill(counts.begin(), counts.end(), 0);
    for (const std::size_t r : rows) ++counts[labels[r]];
    std::size_t majority = 0, present = 0;
    for (std::size_t k = 0; k < n_classes; ++k) {
      // With counts 3 and 3, the second class replaces the first because of >=.
      if (counts[k] >= counts[majority]) majority = k;
      if (counts[k] > 0) ++present;
    }
    // The leaf stores the class label itself, not its index.
    const double value = classes.values()[majority];
    if (node.depth >= plan.depth_limit || m < plan.min_samples_split || present < 2) {
      builder.leaf(value);
      continue;
    }
    const double parent = tree::gini(counts, m);
    Best best;
    for (std::size_t c = 0; c < plan.k; ++c) {
      const auto threshold = draw_threshold(xs, c, rows, g);
      if (!threshold) continue;
      std::fill(left_counts.begin(), left_counts.end(), 0);
      std::fill(right_counts.begin(), right_counts.end(), 0);
      std::uint64_t nl = 0, nr = 0;
      for (const std::size_t r : rows) {
        if (xs.at(c, r) <= *threshold) {
          ++left_counts[labels[r]], ++nl;
        } else {
          ++right_counts[labels[r]], ++nr;
        }
      }
      if (nl == 0 || nr == 0) continue;
      // Each child's impurity is weighted by its row count. Two classes of 2 rows each start at
      // 0.5, and a cut that separates them fully scores 0.5 - 0 = 0.5.
      const double score = parent - (static_cast<double>(nl) * tree::gini(left_counts, nl) +
                                     static_cast<double>(nr) * tree::gini(right_counts, nr)) /
                                        md;
      if (score > best.score) best = Best{c, *threshold, score, true};
    }
    if (!best.found || !(best.score > 0.0)) {
      builder.leaf(value);
      continue;
    }
    const std::size_t n_left = partition_rows(xs, samples, node, best.column, best.threshold, right);
    out.importances[best.column] += best.score * md;
    builder.split(best.column, best.threshold, NodeRows{node.begin, node.begin + n_left, node.depth + 1},
                  NodeRows{node.begin + n_left, node.end, node.depth + 1});
  }
  out.root = std::move(builder).finish();
  return out;
}

std::vector<double> summed_importances(const std::vector<ExtraTree>& trees, std::size_t d) {
  std::vector<double> out(d, 0.0);
  for (const ExtraTree& t : trees) {
    // Slot j means a different training column in each tree, hence the lookup through t.columns. A
    // column that no tree picked keeps 0.
    for (std::size_t j = 0; j < t.columns.size(); ++j) out[t.columns[j]] += t.importances[j];
  }
  detail::normalise(out);
  return out;
}

}  // namespace

Result<std::vector<double>, MlError> FittedExtraTreesRegressor::predict(MatrixView x) const {
  // Must come before the trees run, since their walks index x by training column.
  QV_TRY(detail::check_predict_width(n_features, x));
  return detail::mean_prediction(x, trees);
}

Result<Matrix, MlError> FittedExtraTreesClassifier::vote_fractions(MatrixView x) const {
  QV_TRY(detail::check_predict_width(n_features, x));
  return detail::vote_shares(x, trees, classes);
}

Result<std::vector<double>, MlError> FittedExtraTreesClassifier::predict(MatrixView x) const {
  // The width check happens inside vote_fractions, and its error is passed on from here.
  QV_TRY_ASSIGN(const Matrix votes, vote_fractions(x));
  return detail::labels_of_votes(votes, classes);
}

Result<double, MlError> FittedExtraTreesClassifier::score(MatrixView x, VectorView y) const {
  QV_TRY_ASSIGN(const auto predictions, predict(x));
  return kit::accuracy(predictions, y);
}

Result<FittedExtraTreesRegressor, MlError> fit_extra_trees_regressor(const ExtraTreesParams& params, MatrixView x,
                                                                     VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const Plan plan, plan_trees(params, x.cols()));
  // Copied once, then shared by reference among all the tree tasks.
  const std::vector<double> targets = y.to_vector();
  FittedExtraTreesRegressor out;
  out.trees = kit::run_members<ExtraTree>(
      plan.seeds.size(), [&](std::size_t i) { return grow_regression_tree(x, targets, plan, i); });
  out.feature_importances = summed_importances(out.trees, x.cols());
  out.n_features = x.cols();
  return out;
}

Result<FittedExtraTreesClassifier, MlError> fit_extra_trees_classifier(const ExtraTreesParams& params, MatrixView x,
                                                                       VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const Plan plan, plan_trees(params, x.cols()));
  FittedExtraTreesClassifier out;
  out.classes = kit::ClassList::of_labels(y);
  std::vector<std::uint32_t> labels(x.rows());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The lookup is dereferenced unchecked because the class list was built from this same y
    // through the same truncation, so each label is present. Targets 1.0 and 1.7 both map to the
    // class 1.0.
    labels[i] = static_cast<std::uint32_t>(*out.classes.index_of(kit::truncated_label(y[i])));
  }
  out.trees = kit::run_members<ExtraTree>(
      plan.seeds.size(), [&](std::size_t i) { return grow_classification_tree(x, labels, out.classes, plan, i); });
  out.feature_importances = summed_importances(out.trees, x.cols());
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::ensemble
