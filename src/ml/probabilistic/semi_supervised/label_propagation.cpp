/*
 * Fits both label models through one routine, fit_graph, whose Rule argument picks the variant,
 * and classifies new rows from the stored result. Fitting builds a dense neighbour graph, scales
 * it into an operator, compresses that to its non-zero entries and iterates on an n x k table of
 * class scores. The fitted record keeps the training rows beside that table, with matching row
 * indices, because predict measures distances to those rows again. Fitting and prediction share
 * squared_distance and nearest, so both order neighbours by the same rule.
 */
#include "ml/probabilistic/semi_supervised/label_propagation.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"

namespace quorvel::ml::probabilistic {
namespace {

// Selects the variant for fit_graph. The defaults describe propagation, where alpha stays 0 and is
// not range-checked; spreading sets both fields.
struct Rule {
  bool spreading = false;
  double alpha = 0.0;
};

// Takes its column count from a, so b must have at least as many columns. The root is left out
// because the weights use the squared distance and the ordering is the same.
double squared_distance(MatrixView a, std::size_t i, MatrixView b, std::size_t j) noexcept {
  double s = 0.0;
  for (std::size_t k = 0; k < a.cols(); ++k) {
    const double d = a(i, k) - b(j, k);
    s += d * d;
  }
  return s;
}

// The first `count` of the indices 0 .. n-1 without `skip` (n when none)
// ordered by distance, NaN last, equal distances by index: what a stable
// sort of all of them would put first, at the cost of a partial one.
std::vector<std::size_t> nearest(const std::vector<double>& d, std::size_t skip, std::size_t count) {
  std::vector<std::size_t> order;
  order.reserve(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i != skip) order.push_back(i);
  }
  // partial_sort needs a middle iterator within the range, so the count is capped at the number of
  // candidates.
  count = std::min(count, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      // Asking in both directions separates "less" from "equal or both NaN"; only
                      // the latter falls through to the index. This keeps the order strict and
                      // total, which makes an unstable partial sort give a repeatable result.
                      if (nan_last_less(d[a], d[b])) return true;
                      if (nan_last_less(d[b], d[a])) return false;
                      return a < b;
                    });
  order.resize(count);
  return order;
}

Result<FittedLabelPropagation, MlError> fit_graph(std::int64_t n_neighbors_param, std::int64_t max_iter_param,
                                                  double tol, double gamma, const Rule& rule, MatrixView x,
                                                  VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  // A NaN cell would make every distance to its row NaN, so the row would
  // silently drop out of every neighbour list.
  QV_TRY(check_finite(x));
  QV_TRY(check_target(y));
  const std::size_t n = x.rows();
  // The text callers are given for 0 (and for -1) names no value.
  if (n_neighbors_param < 1) return Err(MlError::invalid_parameter("n_neighbors", "must be >= 1"));
  const auto n_neighbors = static_cast<std::size_t>(n_neighbors_param);
  // A row is not its own neighbour, so at most n - 1 are available: with n = 5, 4 is accepted and
  // 5 refused.
  if (n_neighbors >= n) {
    return Err(MlError::invalid_parameter(
        "n_neighbors", "must be < n_samples (" + std::to_string(n) + "), got " + std::to_string(n_neighbors)));
  }
  // Zero is allowed: the loop below then never runs and the starting table goes on to the result.
  QV_TRY_ASSIGN(const std::size_t max_iter, check_count<std::size_t>("max_iter", max_iter_param, 0));
  QV_TRY(check_not_nan("gamma", gamma));
  QV_TRY(check_not_nan("tol", tol));
  // The negated range test also refuses NaN, since both comparisons are false for it.
  if (rule.spreading && !(rule.alpha >= 0.0 && rule.alpha <= 1.0)) {
    return Err(MlError::invalid_parameter("alpha", "must be in [0, 1]"));
  }

  std::vector<std::int64_t> keys(n);
  std::vector<std::int64_t> classes;
  for (std::size_t i = 0; i < n; ++i) {
    // Truncation comes before the sign test, so -1.0 is unlabeled while -0.5 becomes 0 and counts
    // as class 0.
    keys[i] = saturating_to_int64(y[i]);
    if (keys[i] >= 0) classes.push_back(keys[i]);
  }
  if (classes.empty()) return Err(MlError::invalid_input("no labeled samples found (all y == -1)"));
  // Ascending order is needed by the binary search below and by predict's tie rule. Labels 2, 0,
  // -1, 2 give classes {0, 2} and k = 2.
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  const std::size_t k = classes.size();
  QV_TRY(check_dense_size(n, n));
  QV_TRY(check_dense_size(n, k));

  // The graph: each row's n_neighbors nearest others, both directions.
  Matrix w(n, n);
  std::vector<double> d(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) d[i] = squared_distance(x, j, x, i);
    // Row j may choose i without being chosen back, so the weight is written both ways to keep W
    // symmetric; a row can therefore have more than n_neighbors entries. Assigning instead of
    // adding keeps a mutual choice from counting twice. With gamma 20 and a squared distance of
    // 0.05 the weight is exp(-1), about 0.368.
    for (const std::size_t i : nearest(d, j, n_neighbors)) {
      const double weight = std::exp(-gamma * d[i]);
      w(j, i) = weight;
      w(i, j) = weight;
    }
  }
  // The operator, in place of W.
  std::vector<double> row_sum(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) row_sum[i] += w(i, j);
  }
  if (rule.spreading) {
    std::vector<double> scale(n, 0.0);
    // A row sum can be 0 when the weights underflow, as exp(-800) does; a scale of 0 then avoids
    // dividing by zero. With row sums 4 and 1, a weight of 1 between the two rows becomes 0.5 * 1
    // * 1 = 0.5.
    for (std::size_t i = 0; i < n; ++i) scale[i] = row_sum[i] > 0.0 ? 1.0 / std::sqrt(row_sum[i]) : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) w(i, j) = scale[i] * w(i, j) * scale[j];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // A row without positive weight is left as it is, since dividing 0 by 0 would fill it with
      // NaN.
      if (!(row_sum[i] > 0.0)) continue;
      for (std::size_t j = 0; j < n; ++j) w(i, j) /= row_sum[i];
    }
  }

  Matrix y0(n, k);
  std::vector<char> labeled(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i] < 0) {
      // Unlabeled rows start undecided: with k = 4 each class gets 0.25.
      for (std::size_t c = 0; c < k; ++c) y0(i, c) = 1.0 / static_cast<double>(k);
      continue;
    }
    labeled[i] = 1;
    // The key is certain to be found, because classes was built from these same non-negative keys.
    // Key 5 in {0, 2, 5} gives column 2.
    const auto at = std::lower_bound(classes.begin(), classes.end(), keys[i]);
    y0(i, static_cast<std::size_t>(at - classes.begin())) = 1.0;
  }
  // The graph has about 2 n_neighbors entries a row: the product walks only
  // those. With finite label values a zero weight adds +0.0 to a sum of
  // non-negative products, so the sums are those of the dense product bit
  // for bit (a NaN row, from an infinite gamma, no longer reaches rows that
  // give it no weight).
  std::vector<std::size_t> starts{0};
  std::vector<std::size_t> columns;
  std::vector<double> weights;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // NaN does not equal 0.0, so NaN weights are kept. Row i's entries end up in the range
      // starts[i] to starts[i + 1], and a row without entries has two equal bounds.
      if (w(i, j) == 0.0) continue;
      columns.push_back(j);
      weights.push_back(w(i, j));
    }
    starts.push_back(columns.size());
  }
  // Drops the dense n x n matrix before the iteration, which reads only the compressed arrays.
  w = Matrix();

  // A copy, because y0 is still needed in the loop to reset labeled rows or to mix the starting
  // labels back in.
  Matrix current = y0;
  Matrix next(n, k);
  const double keep = 1.0 - rule.alpha;
  for (std::size_t t = 0; t < max_iter; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < k; ++c) {
        double s = 0.0;
        for (std::size_t e = starts[i]; e < starts[i + 1]; ++e) s += weights[e] * current(columns[e], c);
        // Reads come from current and writes go to next, so the order of rows does not affect the
        // step. For spreading with alpha 0.2, s = 0.5 and a starting value of 1, the result is 0.1
        // + 0.8 = 0.9.
        next(i, c) = rule.spreading ? rule.alpha * s + keep * y0(i, c) : s;
      }
    }
    double delta = 0.0;
    // A plain sum over n * k cells, not a mean, so the same tol is stricter per cell on larger
    // data.
    for (std::size_t i = 0; i < n * k; ++i) delta += std::fabs(next.values()[i] - current.values()[i]);
    // After the swap current holds the newest table; the old one needs no clearing because the
    // next step overwrites every cell.
    std::swap(current, next);
    if (!rule.spreading) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!labeled[i]) continue;
        for (std::size_t c = 0; c < k; ++c) current(i, c) = y0(i, c);
      }
    }
    if (delta < tol) break;
  }
  // The spreading operator's rows need not sum to 1, so the scores are rescaled here: {0.9, 0.3}
  // becomes {0.75, 0.25}. A row whose sum is not positive is left alone.
  if (rule.spreading) {
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (std::size_t c = 0; c < k; ++c) s += current(i, c);
      if (!(s > 0.0)) continue;
      for (std::size_t c = 0; c < k; ++c) current(i, c) /= s;
    }
  }

  FittedLabelPropagation m;
  m.classes = std::move(classes);
  m.label_distributions = std::move(current);
  m.x_train = x.to_matrix();
  m.n_features = x.cols();
  m.gamma = gamma;
  m.n_neighbors = n_neighbors;
  return m;
}

}  // namespace

Result<std::vector<double>, MlError> FittedLabelPropagation::predict(MatrixView x) const {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  const std::size_t n = x_train.rows();
  const std::size_t k = classes.size();
  const std::size_t take = std::min(n_neighbors, n);
  std::vector<double> out(x.rows());
  std::vector<double> d(n);
  std::vector<double> score(k);
  for (std::size_t q = 0; q < x.rows(); ++q) {
    for (std::size_t i = 0; i < n; ++i) d[i] = squared_distance(x, q, x_train.view(), i);
    std::fill(score.begin(), score.end(), 0.0);
    // No training index equals n, so nothing is skipped: a query identical to a training row uses
    // that row with weight exp(0) = 1, unlike in fitting.
    for (const std::size_t i : nearest(d, n, take)) {
      const double weight = std::exp(-gamma * d[i]);
      for (std::size_t c = 0; c < k; ++c) score[c] += weight * label_distributions(i, c);
    }
    // A later column wins unless the best so far is strictly greater.
    std::size_t best = 0;
    // Scores {0.4, 0.4, 0.1} move best to column 1 on the tie and leave it there, giving the
    // larger of the two tied classes.
    for (std::size_t c = 1; c < k; ++c) {
      if (!(score[best] > score[c])) best = c;
    }
    out[q] = static_cast<double>(classes[best]);
  }
  return out;
}

Result<FittedLabelPropagation, MlError> fit_label_propagation(const LabelPropagationParams& params, MatrixView x,
                                                              VectorView y) {
  return fit_graph(params.n_neighbors, params.max_iter, params.tol, params.gamma, Rule{}, x, y);
}

Result<FittedLabelPropagation, MlError> fit_label_spreading(const LabelSpreadingParams& params, MatrixView x,
                                                            VectorView y) {
  return fit_graph(params.n_neighbors, params.max_iter, params.tol, params.gamma, Rule{true, params.alpha}, x, y);
}

ParamMap LabelPropagationParams::get_params() const {
  return ParamWriter()
      .count("n_neighbors", n_neighbors)
      .count("max_iter", max_iter)
      .real("tol", tol)
      .real("gamma", gamma)
      .take();
}

// Works on a copy, so parameters absent from the map keep their present values. Ranges are not
// checked here; a bad value is refused when fit_graph runs.
LabelPropagationParams LabelPropagationParams::with_params(const ParamMap& map) const {
  LabelPropagationParams next = *this;
  ParamReader(map)
      .count("n_neighbors", next.n_neighbors)
      .count("max_iter", next.max_iter)
      .real("tol", next.tol)
      .real("gamma", next.gamma);
  return next;
}

ParamMap LabelSpreadingParams::get_params() const {
  return ParamWriter()
      .count("n_neighbors", n_neighbors)
      .count("max_iter", max_iter)
      .real("tol", tol)
      .real("gamma", gamma)
      .real("alpha", alpha)
      .take();
}

LabelSpreadingParams LabelSpreadingParams::with_params(const ParamMap& map) const {
  LabelSpreadingParams next = *this;
  ParamReader(map)
      .count("n_neighbors", next.n_neighbors)
      .count("max_iter", next.max_iter)
      .real("tol", next.tol)
      .real("gamma", next.gamma)
      .real("alpha", next.alpha);
  return next;
}

}  // namespace quorvel::ml::probabilistic
