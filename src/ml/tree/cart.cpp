/*
 * Grows regression and classification trees over a list of row indices and predicts by walking the
 * finished node array. Both fits check their input first, then loop over pending nodes: gather the
 * node's targets, work out its leaf value, ask the splitter for a cut and reorder the node's slice
 * of the shared samples vector so that each child is one contiguous range. The children go back to
 * PreorderBuilder, which hands out the left one next. A subtree permutes only its own range, so a
 * waiting right sibling finds its rows untouched.
 */
#include "ml/tree/cart.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/tree/splitter.hpp"

namespace quorvel::ml::tree {
namespace {

// One pending node: the rows samples[begin, end) at `depth`.
struct NodeRows {
  std::size_t begin;
  std::size_t end;
  std::size_t depth;
};

// The checked growth limits, unsigned so that they compare directly with row counts and depths.
struct Limits {
  std::uint64_t depth;
  std::uint64_t min_samples_split;
  std::uint64_t min_node_size;
};

// The first bad count ends the checks, so with several bad values the error is about max_depth
// before min_samples_split before min_node_size.
Result<Limits, MlError> checked_limits(const std::optional<std::int64_t>& max_depth, std::int64_t min_samples_split,
                                       std::int64_t min_node_size) {
  Limits limits{kDefaultDepthLimit, 0, 0};
  if (max_depth) {
    QV_TRY_ASSIGN(limits.depth, check_count<std::uint64_t>("max_depth", *max_depth, 0));
  }
  QV_TRY_ASSIGN(limits.min_samples_split, check_count<std::uint64_t>("min_samples_split", min_samples_split, 0));
  QV_TRY_ASSIGN(limits.min_node_size, check_count<std::uint64_t>("min_node_size", min_node_size, 0));
  return limits;
}

// Moves the rows of samples[begin, end) whose column `feature` is <= the
// threshold to the front, both sides keeping their order (NaN goes right);
// gives the left count.
std::size_t partition_rows(MatrixView x, std::vector<std::size_t>& samples, const NodeRows& node, std::size_t feature,
                           double threshold, std::vector<std::size_t>& right) {
  right.clear();
  std::size_t write = node.begin;
  for (std::size_t i = node.begin; i < node.end; ++i) {
    const std::size_t row = samples[i];
    if (x(row, feature) <= threshold) {
      // write never passes i, so this overwrites only slots already read. Rows 4, 2, 7, 5 with
      // values 9, 1, NaN, 3 and threshold 3 become 2, 5, 4, 7, and the result is 2.
      samples[write++] = row;
    } else {
      right.push_back(row);
    }
  }
  std::copy(right.begin(), right.end(), samples.begin() + static_cast<std::ptrdiff_t>(write));
  return write - node.begin;
}

// Must pass before a tree is walked, because the walk reads x at column numbers taken from the
// training matrix.
Result<void, MlError> check_width(std::size_t n_features, MatrixView x) {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

std::vector<double> walk_rows(const NodeTree& tree, MatrixView x) {
  std::vector<double> out(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) out[i] = tree.walk([&](std::size_t c) { return x(i, c); });
  return out;
}

std::vector<std::size_t> all_rows(std::size_t n) {
  std::vector<std::size_t> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = i;
  return samples;
}

}  // namespace

Result<std::vector<double>, MlError> FittedDecisionTreeRegressor::predict(MatrixView x) const {
  QV_TRY(check_width(n_features_, x));
  return walk_rows(tree_, x);
}

Result<std::vector<double>, MlError> FittedDecisionTreeClassifier::predict(MatrixView x) const {
  QV_TRY(check_width(n_features_, x));
  return walk_rows(tree_, x);
}

Result<FittedDecisionTreeRegressor, MlError> fit_decision_tree_regressor(const DecisionTreeRegressorParams& params,
                                                                         MatrixView x, VectorView y,
                                                                         const FitOptions& /*options*/) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const Limits limits,
                checked_limits(params.max_depth, params.min_samples_split, params.min_node_size));
  const std::size_t n = x.rows();
  const std::vector<double> targets = y.to_vector();
  std::vector<std::size_t> samples = all_rows(n);
  std::vector<std::size_t> right_rows;
  std::vector<double> ys;
  detail::SplitScratch scratch;

  PreorderBuilder<NodeRows> builder(NodeRows{0, n, 0});
  while (!builder.done()) {
    const NodeRows node = builder.next();
    // A view into samples, not a copy: partition_rows reorders what it shows, so ys, filled by
    // position, matches rows only until that call.
    const std::span<const std::size_t> rows(samples.data() + node.begin, node.end - node.begin);
    ys.resize(rows.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ys[i] = targets[rows[i]];
      sum += ys[i];
    }
    const std::uint64_t m = rows.size();
    const double mean = sum / static_cast<double>(m);
    // A max_depth of 0 makes the root a leaf. The two size tests differ at equality: m equal to
    // min_samples_split may split, m equal to min_node_size may not.
    if (m < limits.min_samples_split || node.depth >= limits.depth || m <= limits.min_node_size) {
      builder.leaf(mean);
      continue;
    }
    const auto split = detail::best_regression_split(x, rows, ys, mean, scratch);
    // The negated form sends a NaN gain to a leaf too, which gain <= 0.0 would not.
    if (!split || !(split->gain > 0.0)) {
      builder.leaf(mean);
      continue;
    }
    const std::size_t n_left = partition_rows(x, samples, node, split->feature, split->threshold, right_rows);
    // The splitter scores a cut by sorted position, but rows move by comparison with the
    // threshold, and the two can disagree: neighbours -inf and +inf have a NaN midpoint, so no row
    // goes left and n_left is 0. Splitting anyway would queue an empty child whose mean is 0/0.
    if (n_left == 0 || n_left == m) {
      builder.leaf(mean);
      continue;
    }
    // The children divide the parent's range without overlap: [10, 18) with n_left 3 gives [10,
    // 13) and [13, 18).
    builder.split(split->feature, split->threshold, NodeRows{node.begin, node.begin + n_left, node.depth + 1},
                  NodeRows{node.begin + n_left, node.end, node.depth + 1});
  }
  return FittedDecisionTreeRegressor(std::move(builder).finish(), x.cols());
}

Result<FittedDecisionTreeClassifier, MlError> fit_decision_tree_classifier(
    const DecisionTreeClassifierParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  // The 0 only fills min_node_size, which the loop below does not read; purity takes its place as
  // a stop.
  QV_TRY_ASSIGN(const Limits limits, checked_limits(params.max_depth, params.min_samples_split, 0));
  const std::size_t n = x.rows();

  std::vector<std::int64_t> truncated(n);
  for (std::size_t i = 0; i < n; ++i) truncated[i] = saturating_to_int64(y[i]);
  // Labels become dense indices in ascending class order: 7.0, -2.5, 3.9, 3.1 truncate to 7, -2,
  // 3, 3, classes is {-2, 3, 7} and encoded is 2, 0, 1, 1. The lookup is exact because classes
  // holds each truncated label.
  std::vector<std::int64_t> classes = truncated;
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  const std::size_t n_classes = classes.size();
  std::vector<std::uint32_t> encoded(n);
  for (std::size_t i = 0; i < n; ++i) {
    encoded[i] = static_cast<std::uint32_t>(std::lower_bound(classes.begin(), classes.end(), truncated[i]) -
                                            classes.begin());
  }

  std::vector<std::size_t> samples = all_rows(n);
  std::vector<std::size_t> right_rows;
  std::vector<std::uint32_t> labels;
  std::vector<std::uint64_t> counts(n_classes);
  detail::SplitScratch scratch;

  PreorderBuilder<NodeRows> builder(NodeRows{0, n, 0});
  while (!builder.done()) {
    const NodeRows node = builder.next();
    const std::span<const std::size_t> rows(samples.data() + node.begin, node.end - node.begin);
    labels.resize(rows.size());
    // counts is reused from node to node, so without this reset earlier nodes' rows would still
    // vote.
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      labels[i] = encoded[rows[i]];
      ++counts[labels[i]];
    }
    std::size_t majority = 0;
    std::size_t present = 0;
    for (std::size_t k = 0; k < n_classes; ++k) {
      // Counts {3, 1, 3} end with majority 2; classes is ascending, so the later index is the
      // larger label.
      if (counts[k] >= counts[majority]) majority = k;  // ties go to the larger label
      if (counts[k] > 0) ++present;
    }
    const double value = static_cast<double>(classes[majority]);
    const std::uint64_t m = rows.size();
    if (m < limits.min_samples_split || node.depth >= limits.depth || present < 2) {
      builder.leaf(value);
      continue;
    }
    const auto split = detail::best_classification_split(x, rows, labels, n_classes, scratch);
    if (!split || !(split->gain > 0.0)) {
      builder.leaf(value);
      continue;
    }
    const std::size_t n_left = partition_rows(x, samples, node, split->feature, split->threshold, right_rows);
    // A child given all m rows would meet the same cut again at each level down to the depth
    // limit.
    if (n_left == 0 || n_left == m) {
      builder.leaf(value);
      continue;
    }
    builder.split(split->feature, split->threshold, NodeRows{node.begin, node.begin + n_left, node.depth + 1},
                  NodeRows{node.begin + n_left, node.end, node.depth + 1});
  }
  return FittedDecisionTreeClassifier(std::move(builder).finish(), x.cols(), n_classes);
}

}  // namespace quorvel::ml::tree
