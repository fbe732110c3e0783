/*
 * Fits and applies boosted histogram trees for regression and classification. A fit checks its
 * input, bins the training matrix once, then repeats one cycle: gradients and hessians from the
 * current scores, a tree grown on them, and the tree's leaf values times the learning rate added
 * back to the scores. Trees store unscaled leaf values, so prediction has to apply the same
 * learning rate and start from the same initial scores. It also has to code new rows with the
 * stored feature bins, because the trees compare codes and not feature values.
 */
#include "ml/boosting/hist_gradient_boosting.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "common/float_text.hpp"
#include "ml/boosting/scores.hpp"
#include "ml/core/checks.hpp"
#include "ml/ensemble/kit/labels.hpp"
#include "ml/ensemble/kit/member_runner.hpp"

namespace quorvel::ml::boosting {
namespace {

// The checked form of the parameters. The constraint pointer inside grow is borrowed and is left
// null by check_settings, so a fit that wants constraints sets it afterwards.
struct Settings {
  std::size_t rounds = 0;
  std::uint8_t max_bins = 255;
  GrowSettings grow;
};

// Converts the counts to their unsigned types and stops at the first bad one, so the order here
// decides which error a caller sees. A max_bins of 0 or 1 passes: it yields no thresholds, and
// every tree is then a single leaf.
Result<Settings, MlError> check_settings(std::int64_t max_iter, std::int64_t max_depth, std::int64_t min_samples_leaf,
                                         std::int64_t max_bins, double learning_rate, double l2) {
  Settings s;
  QV_TRY_ASSIGN(s.rounds, check_count<std::size_t>("max_iter", max_iter, 0));
  QV_TRY_ASSIGN(s.grow.max_depth, check_count<std::uint64_t>("max_depth", max_depth, 0));
  QV_TRY_ASSIGN(s.grow.min_samples_leaf, check_count<std::uint64_t>("min_samples_leaf", min_samples_leaf, 0));
  QV_TRY_ASSIGN(s.max_bins, check_count<std::uint8_t>("max_bins", max_bins, 0, 255));
  QV_TRY(check_not_nan("learning_rate", learning_rate));
  QV_TRY(check_not_nan("l2_regularization", l2));
  s.grow.l2_regularization = l2;
  return s;
}

Result<void, MlError> check_rate(const char* name, double v) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(v >= 0.0 && v <= 1.0)) {
    return Err(MlError::invalid_parameter(name, "must be in [0, 1], got " + common::shortest_float(v)));
  }
  return {};
}

Result<void, MlError> check_goss(const GossRates& goss) {
  QV_TRY(check_rate("top_rate", goss.top_rate));
  QV_TRY(check_rate("other_rate", goss.other_rate));
  const double sum = goss.top_rate + goss.other_rate;
  if (sum > 1.0) {
    return Err(MlError::invalid_parameter("top_rate + other_rate", "must be <= 1.0, got " + common::shortest_float(sum)));
  }
  // Both rates are known to be non-negative here, so a zero sum means both are 0 and no row would
  // be sampled.
  if (sum == 0.0) return Err(MlError::invalid_parameter("top_rate + other_rate", "must be > 0, got 0"));
  return {};
}

Result<void, MlError> check_width(std::size_t n_features, MatrixView x) {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

// Rows are scored in chunks of this many on the pool.
constexpr std::size_t kRowsPerTask = 1024;

// Without a branch on the direction, so the walks of neighbouring rows
// overlap instead of waiting on mispredicted jumps.
double evaluate_row(const HistTree& tree, const std::uint8_t* row) noexcept {
  std::uint32_t i = 0;
  while (!tree[i].is_leaf()) {
    const HistNode& node = tree[i];
    const bool right = row[node.feature] > node.threshold_bin;
    // With left = 3 and right = 8, going right gives 3 + 1 * 5 = 8 and going left gives 3 + 0 = 3.
    i = node.left + static_cast<std::uint32_t>(right) * (node.right - node.left);
  }
  return tree[i].value;
}

// out[r * columns + k] gains learning_rate times each tree of *lists[k],
// in order, for every row. A chunk's codes are laid out row by row first,
// so a row's walks read one short run of bytes.
void add_trees(const std::vector<const std::vector<HistTree>*>& lists,
               const std::vector<std::vector<std::uint8_t>>& codes, std::size_t m, double learning_rate,
               std::vector<double>& out) {
  const std::size_t columns = lists.size(), d = codes.size();
  // Rounds up: 2500 rows make chunks of 1024, 1024 and 452. Each chunk writes only its own rows of
  // out, so the tasks need no lock.
  ensemble::kit::run_indexed((m + kRowsPerTask - 1) / kRowsPerTask, [&](std::size_t chunk) {
    const std::size_t lo = chunk * kRowsPerTask, hi = std::min(m, lo + kRowsPerTask);
    std::vector<std::uint8_t> rows((hi - lo) * d);
    for (std::size_t f = 0; f < d; ++f) {
      for (std::size_t r = lo; r < hi; ++r) rows[(r - lo) * d + f] = codes[f][r];
    }
    // Tree by tree over the chunk's rows: each row still sums its trees in
    // order, and one tree's nodes stay in cache for all the rows.
    for (std::size_t k = 0; k < columns; ++k) {
      for (const HistTree& tree : *lists[k]) {
        for (std::size_t r = lo; r < hi; ++r) {
          double& score = out[r * columns + k];
          score = score + evaluate_row(tree, rows.data() + (r - lo) * d) * learning_rate;
        }
      }
    }
  });
}

std::vector<std::size_t> all_rows(std::size_t n) {
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  return rows;
}

}  // namespace

// Keeps the rows with the largest |g| and a random part of the rest, scaling g and h of that
// random part in place to stand for all the rest. With 8 rows and both rates 0.25, 2 top rows
// stay, 2 of the other 6 are drawn, and the factor is 0.75 / 0.25 = 3, so the drawn 2 weigh as
// much as 6.
std::vector<std::size_t> goss_samples(const GossRates& rates, std::vector<double>& g, std::vector<double>& h,
                                      MlRng& rng) {
  const std::size_t n = g.size();
  std::vector<std::size_t> order = all_rows(n);
  // |g| descending, ties in row order; a NaN |g| sorts first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return nan_last_less(std::fabs(g[b]), std::fabs(g[a])); });
  const double count = static_cast<double>(n);
  const std::size_t n_top = std::min(n, saturating_to_size(std::ceil(rates.top_rate * count)));
  const std::size_t rest = n - n_top;
  const std::size_t n_other = std::min(rest, saturating_to_size(std::ceil(rates.other_rate * count)));
  // A partial Fisher-Yates shuffle: step i swaps a random one of the rest - i rows not yet drawn
  // into place, so no row is drawn twice. Each step uses exactly one value from rng.
  for (std::size_t i = 0; i < n_other; ++i) {
    // The top 53 bits scaled by 2^-53 give u in [0, 1) with no rounding.
    const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    const std::size_t m = rest - i;
    // The product can round up to m itself, so the offset is capped at m - 1 to stay inside the
    // undrawn rows. m is at least 1, because i < n_other <= rest.
    const std::size_t j = i + std::min(saturating_to_size(std::floor(u * static_cast<double>(m))), m - 1);
    std::swap(order[n_top + i], order[n_top + j]);
  }
  // With other_rate 0 nothing was drawn and the loop below does not run; the test only avoids the
  // division by zero.
  const double factor = rates.other_rate > 0 ? (1.0 - rates.top_rate) / rates.other_rate : 1.0;
  for (std::size_t i = 0; i < n_other; ++i) {
    const std::size_t r = order[n_top + i];
    g[r] *= factor;
    h[r] *= factor;
  }
  // The sample is the top rows followed by the drawn ones, and tree growth sums in this order.
  order.resize(n_top + n_other);
  return order;
}

Result<std::vector<double>, MlError> FittedHistGradientBoostingRegressor::predict(MatrixView x) const {
  QV_TRY(check_width(n_features, x));
  const auto codes = bin_rows(x, feature_bins);
  std::vector<double> out(x.rows(), base_score);
  add_trees({&trees}, codes, x.rows(), learning_rate, out);
  return out;
}

// Works on one score column for two classes and on one per class otherwise, in step with trees and
// initial_scores. The scores go through a flat row-major copy because add_trees writes to a
// vector.
Result<Matrix, MlError> FittedHistGradientBoostingClassifier::predict_proba(MatrixView x) const {
  QV_TRY(check_width(n_features, x));
  const auto codes = bin_rows(x, feature_bins);
  const std::size_t m = x.rows(), columns = initial_scores.size();
  Matrix f(m, columns);
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t k = 0; k < columns; ++k) f(r, k) = initial_scores[k];
  }
  std::vector<double> raw(f.values().begin(), f.values().end());
  std::vector<const std::vector<HistTree>*> lists;
  for (const auto& list : trees) lists.push_back(&list);
  add_trees(lists, codes, m, learning_rate, raw);
  std::copy(raw.begin(), raw.end(), f.values().begin());
  // A two-class model has a single score, the log-odds of classes[1], so the sigmoid fills column
  // 1 and its complement column 0. Every other class count, including one, takes the softmax.
  if (classes.size() != 2) return softmax_rows(f);
  Matrix p(m, 2);
  for (std::size_t r = 0; r < m; ++r) {
    const double q = sigmoid(f(r, 0));
    p(r, 1) = q;
    p(r, 0) = 1.0 - q;
  }
  return p;
}

Result<std::vector<double>, MlError> FittedHistGradientBoostingClassifier::predict(MatrixView x) const {
  QV_TRY_ASSIGN(const Matrix p, predict_proba(x));
  std::vector<double> out(p.rows());
  for (std::size_t r = 0; r < p.rows(); ++r) {
    // A model trained on a single class has one probability column, so its only class is taken
    // without a search.
    const std::size_t k = p.cols() < 2 ? 0 : ensemble::kit::later_wins_argmax(p.values().subspan(r * p.cols(), p.cols()));
    out[r] = static_cast<double>(classes[k]);
  }
  return out;
}

// Squared-error boosting. All checks come before binning, so a bad parameter costs no work on the
// data.
Result<FittedHistGradientBoostingRegressor, MlError> fit_hist_gradient_boosting_regressor(
    const HistGradientBoostingRegressorParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  const std::size_t n = x.rows(), d = x.cols();
  if (params.monotone_constraints && params.monotone_constraints->size() != d) {
    return Err(MlError::invalid_parameter("monotone_constraints",
                                          "length " + std::to_string(params.monotone_constraints->size()) +
                                              " does not match n_features " + std::to_string(d)));
  }
  if (params.goss) QV_TRY(check_goss(*params.goss));
  QV_TRY_ASSIGN(Settings s, check_settings(params.max_iter, params.max_depth, params.min_samples_leaf,
                                           params.max_bins, params.learning_rate, params.l2_regularization));
  // Points into params, which outlives this call. The pointer is not copied into the fitted model.
  s.grow.monotone_constraints = params.monotone_constraints ? &*params.monotone_constraints : nullptr;
  const BinnedData binned = bin_features(x, s.max_bins, params.uniform_bins);
  FittedHistGradientBoostingRegressor out;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += y[i];
  out.base_score = sum / static_cast<double>(n);
  std::vector<double> f(n, out.base_score), g(n), h(n), leaf(n);
  std::vector<char> sampled(n);
  MlRng rng = make_rng(params.random_state);
  const std::vector<std::size_t> every = all_rows(n);
  for (std::size_t round = 0; round < s.rounds; ++round) {
    // Gradient and hessian of (f - y)^2 / 2, so a leaf's value is the sum of its residuals y - f
    // over its row count plus lambda. For targets 3 and 5 at score 4, g is 1 and -1. Both arrays
    // must be refilled each round because goss_samples scales them in place.
    for (std::size_t i = 0; i < n; ++i) {
      g[i] = f[i] - y[i];
      h[i] = 1.0;
    }
    const std::vector<std::size_t> samples = params.goss ? goss_samples(*params.goss, g, h, rng) : every;
    HistTree tree = grow_tree(binned, g, h, samples, s.grow, leaf);
    // The rows the tree was grown on know their leaf; the others (GOSS)
    // walk it.
    if (params.goss) {
      // Without this step the unsampled rows would reuse leaf values left from an earlier tree.
      // The flags are cleared because each round draws a new sample.
      std::fill(sampled.begin(), sampled.end(), 0);
      for (const std::size_t r : samples) sampled[r] = 1;
      for (std::size_t i = 0; i < n; ++i) {
        if (!sampled[i]) leaf[i] = evaluate_tree(tree, binned.codes, i);
      }
    }
    // Every row moves, sampled or not, since the next round's gradients and the next GOSS ranking
    // are computed over all rows.
    for (std::size_t i = 0; i < n; ++i) f[i] = f[i] + params.learning_rate * leaf[i];
    out.trees.push_back(std::move(tree));
  }
  out.feature_bins = binned.feature_bins;
  out.learning_rate = params.learning_rate;
  out.n_features = d;
  return out;
}

// Boosts log-odds for two classes and one softmax score per class otherwise, growing one tree per
// score column in each round on all rows.
Result<FittedHistGradientBoostingClassifier, MlError> fit_hist_gradient_boosting_classifier(
    const HistGradientBoostingClassifierParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const Settings s, check_settings(params.max_iter, params.max_depth, params.min_samples_leaf,
                                                 params.max_bins, params.learning_rate, params.l2_regularization));
  const std::size_t n = x.rows();
  IntegerClasses labels = integer_classes(y);
  const std::size_t k_classes = labels.classes.size(), columns = k_classes == 2 ? 1 : k_classes;
  // Checked before the n x columns score matrix is allocated, as many distinct labels can make it
  // very large.
  QV_TRY(check_dense_size(n, columns));
  FittedHistGradientBoostingClassifier out;
  std::vector<double> counts(k_classes, 0.0);
  for (const std::size_t c : labels.index) counts[c] += 1.0;
  const double rows = static_cast<double>(n);
  // Starts from the class frequencies: 4 of 10 rows in class 1 give log(4 / 6) for two classes,
  // and with more classes a class holding 5 of 20 rows starts at log(0.25).
  if (k_classes == 2) {
    out.initial_scores = {std::log(counts[1] / std::max(rows - counts[1], 1e-15))};
  } else {
    for (const double c : counts) out.initial_scores.push_back(std::log(std::max(c / rows, 1e-15)));
  }
  const BinnedData binned = bin_features(x, s.max_bins, params.uniform_bins);
  Matrix f(n, columns);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < columns; ++k) f(i, k) = out.initial_scores[k];
  }
  out.trees.resize(columns);
  std::vector<double> g(n), h(n), leaf(n);
  const std::vector<std::size_t> every = all_rows(n);
  for (std::size_t round = 0; round < s.rounds; ++round) {
    for (std::size_t k = 0; k < columns; ++k) {
      if (k_classes == 2) {
        for (std::size_t i = 0; i < n; ++i) {
          const double p = sigmoid(f(i, 0));
          // For a row of class 1 at p = 0.5, g is -0.5 and h is 0.25, so the tree pushes its score
          // up. The floor on h keeps the hessian sum above zero when p reaches 0 or 1 and p * (1 -
          // p) vanishes.
          g[i] = p - (labels.index[i] == 1 ? 1.0 : 0.0);
          h[i] = std::max(p * (1.0 - p), 1e-15);
        }
      } else {
        // Recomputed for every class because f changed when the previous class's tree was added.
        // Class k therefore sees this round's trees of the classes before it, and moving this line
        // out of the k loop would give a different model.
        const Matrix p = softmax_rows(f);
        for (std::size_t i = 0; i < n; ++i) {
          g[i] = p(i, k) - (labels.index[i] == k ? 1.0 : 0.0);
          h[i] = std::max(p(i, k) * (1.0 - p(i, k)), 1e-15);
        }
      }
      HistTree tree = grow_tree(binned, g, h, every, s.grow, leaf);
      // The tree was grown on every row, so growth has filled all of leaf and no tree walk is
      // needed.
      for (std::size_t i = 0; i < n; ++i) f(i, k) = f(i, k) + params.learning_rate * leaf[i];
      out.trees[k].push_back(std::move(tree));
    }
  }
  out.feature_bins = binned.feature_bins;
  // The class list is moved out only now that training is done with labels. Its order matches the
  // score columns, which is how predict turns a column number back into a label.
  out.classes = std::move(labels.classes);
  out.learning_rate = params.learning_rate;
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::boosting
