/*
 * Fits and evaluates boosted regression trees, in a plain form and in a DART form that leaves some
 * earlier trees out while a new one is fitted. Both fits start from the target mean; each stage
 * takes residuals of the current scores, draws rows, fits a tree and predicts all training rows.
 * The plain fit adds to one running score, while DART rebuilds its scores from stored predictions
 * because tree weights change later. Each fit has one generator, so the order of draws decides
 * what a seed yields. The classifier fit shares the detail helpers and draw_row_subsample.
 */
#include "ml/boosting/gradient_boosting.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/ensemble/kit/labels.hpp"

namespace quorvel::ml::boosting {
namespace detail {

// The checks run in a fixed order, so of several bad parameters the first one tested is reported.
// n_estimators = 0 passes and gives a model without trees, which predicts from its start value
// alone.
Result<StageCounts, MlError> check_stages(std::int64_t n_estimators, std::int64_t max_depth,
                                          std::int64_t min_samples_split, double learning_rate, double subsample) {
  StageCounts out;
  QV_TRY_ASSIGN(out.n_estimators, check_count<std::size_t>("n_estimators", n_estimators, 0));
  QV_TRY(check_count<std::uint64_t>("max_depth", max_depth, 0));
  QV_TRY(check_count<std::uint64_t>("min_samples_split", min_samples_split, 0));
  QV_TRY(check_not_nan("learning_rate", learning_rate));
  QV_TRY(check_not_nan("subsample", subsample));
  out.tree = tree::DecisionTreeRegressorParams{max_depth, min_samples_split, 1};
  return out;
}

// An absent list passes for any width; a list that is set, even an empty one, must have d entries.
Result<void, MlError> check_constraints(const std::optional<std::vector<std::uint8_t>>& constraints, std::size_t d) {
  if (constraints && constraints->size() != d) {
    return Err(MlError::invalid_parameter("monotone_constraints", "length " + std::to_string(constraints->size()) +
                                                                      " does not match n_features " + std::to_string(d)));
  }
  return {};
}

Result<void, MlError> check_width(std::size_t n_features, MatrixView x) {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

// Row i of the result is row rows[i] of x, with order and repeats kept. gather must be given the
// same rows, or targets part from their features. Indexes are not range-checked here.
Matrix gather_rows(MatrixView x, std::span<const std::size_t> rows) {
  Matrix out(rows.size(), x.cols());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) out(i, j) = x(rows[i], j);
  }
  return out;
}

std::vector<double> gather(std::span<const double> r, std::span<const std::size_t> rows) {
  std::vector<double> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = r[rows[i]];
  return out;
}

}  // namespace detail

namespace {

// delta is read only by the Huber loss, so a NaN there is let through for the other kinds.
Result<void, MlError> check_loss(const BoostingLoss& loss) {
  if (loss.kind == BoostingLoss::Kind::Huber) QV_TRY(check_not_nan("delta", loss.delta));
  return {};
}

// y must not be empty, since the sum is divided by its size.
double mean_of(VectorView y) {
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) sum += y[i];
  return sum / static_cast<double>(y.size());
}

// One stage's tree: fitted on the drawn rows of x and r, in draw order.
Result<tree::FittedDecisionTreeRegressor, MlError> stage_tree(const tree::DecisionTreeRegressorParams& record,
                                                              MatrixView x, std::span<const double> r,
                                                              std::span<const std::size_t> rows, bool all_rows) {
  // Skips the copy of the matrix; rows is not read in this case.
  if (all_rows) return tree::fit_decision_tree_regressor(record, x, VectorView(r));
  const Matrix xs = detail::gather_rows(x, rows);
  const std::vector<double> rs = detail::gather(r, rows);
  return tree::fit_decision_tree_regressor(record, xs, rs);
}

}  // namespace

// Gives the negative gradient of the loss at f, the direction the next tree is fitted to; f needs
// at least as many entries as y. For Huber with delta = 1, a difference of 0.4 stays 0.4 and one
// of -3 becomes -1.
std::vector<double> pseudo_residuals(const BoostingLoss& loss, VectorView y, std::span<const double> f) {
  std::vector<double> r(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double d = y[i] - f[i];
    switch (loss.kind) {
      case BoostingLoss::Kind::SquaredError:
        r[i] = d;
        break;
      case BoostingLoss::Kind::AbsoluteError:
        // With a NaN on either side both comparisons are false and the residual is 0, unlike the
        // other two losses, which pass the NaN on.
        r[i] = y[i] > f[i] ? 1.0 : (y[i] < f[i] ? -1.0 : 0.0);
        break;
      case BoostingLoss::Kind::Huber:
        // Without this branch a NaN would fail the <= test and come out as plus or minus delta,
        // looking like an ordinary large residual.
        if (std::isnan(d)) {
          r[i] = d;
        } else {
          r[i] = std::fabs(d) <= loss.delta ? d : loss.delta * (std::signbit(d) ? -1.0 : 1.0);
        }
        break;
    }
  }
  return r;
}

// A fraction of 1 or more gives all rows in order and leaves the generator untouched. The fits
// test subsample < 1.0 themselves to decide whether to gather rows, so those tests must stay in
// step with this one.
std::vector<std::size_t> draw_row_subsample(MlRng& rng, std::size_t n, double subsample) {
  if (subsample < 1.0) {
    std::size_t n_sub = ensemble::kit::rounded_count(static_cast<double>(n) * subsample);
    // At least one row is drawn, and no more than n: 10 rows at a fraction of 0.01 still give one.
    n_sub = std::min(n, std::max<std::size_t>(n_sub, 1));
    return shuffled_indices(rng, n, n_sub);
  }
  std::vector<std::size_t> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = i;
  return rows;
}

Result<std::vector<double>, MlError> FittedGradientBoostingRegressor::predict(MatrixView x) const {
  QV_TRY(detail::check_width(n_features, x));
  std::vector<double> out(x.rows(), base_score);
  for (const auto& t : trees) {
    QV_TRY_ASSIGN(const std::vector<double> p, t.predict(x));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = out[i] + p[i] * learning_rate;
  }
  return out;
}

Result<std::vector<double>, MlError> FittedDartRegressor::predict(MatrixView x) const {
  QV_TRY(detail::check_width(n_features, x));
  std::vector<double> out(x.rows(), base_score);
  for (std::size_t t = 0; t < trees.size(); ++t) {
    QV_TRY_ASSIGN(const std::vector<double> p, trees[t].predict(x));
    // The weights already contain the learning rate, so no further factor belongs here.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = out[i] + p[i] * tree_weights[t];
  }
  return out;
}

Result<FittedGradientBoostingRegressor, MlError> fit_gradient_boosting_regressor(
    const GradientBoostingRegressorParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY(detail::check_constraints(params.monotone_constraints, x.cols()));
  QV_TRY_ASSIGN(const auto counts, detail::check_stages(params.n_estimators, params.max_depth, params.min_samples_split,
                                                        params.learning_rate, params.subsample));
  QV_TRY(check_loss(params.loss));
  const std::size_t n = x.rows();
  FittedGradientBoostingRegressor out;
  out.base_score = mean_of(y);
  std::vector<double> f(n, out.base_score);
  MlRng rng = make_rng(params.random_state);
  for (std::size_t stage = 0; stage < counts.n_estimators; ++stage) {
    const std::vector<double> r = pseudo_residuals(params.loss, y, f);
    const std::vector<std::size_t> rows = draw_row_subsample(rng, n, params.subsample);
    QV_TRY_ASSIGN(auto tree, stage_tree(counts.tree, x, r, rows, !(params.subsample < 1.0)));
    // Predicts all rows, also those not drawn, because the next stage needs an up-to-date score
    // for each of them.
    QV_TRY_ASSIGN(const std::vector<double> p, tree.predict(x));
    for (std::size_t i = 0; i < n; ++i) f[i] = f[i] + p[i] * params.learning_rate;
    out.trees.push_back(std::move(tree));
  }
  out.learning_rate = params.learning_rate;
  out.n_features = x.cols();
  return out;
}

Result<FittedDartRegressor, MlError> fit_dart_regressor(const DartRegressorParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY(detail::check_constraints(params.monotone_constraints, x.cols()));
  QV_TRY_ASSIGN(const auto counts, detail::check_stages(params.n_estimators, params.max_depth, params.min_samples_split,
                                                        params.learning_rate, params.subsample));
  QV_TRY(check_loss(params.loss));
  QV_TRY(check_not_nan("drop_rate", params.drop_rate));
  QV_TRY(check_not_nan("skip_drop", params.skip_drop));
  const std::size_t n = x.rows();
  // Checks the size that seen can reach, one prediction per tree and training row, before any tree
  // is fitted.
  QV_TRY(check_dense_size(counts.n_estimators, n));
  FittedDartRegressor out;
  out.base_score = mean_of(y);
  MlRng rng = make_rng(params.random_state);
  // Keeps the top 53 bits, giving a multiple of 2^-53 in [0, 1). As 1 is never reached, a rate of
  // 1 always exceeds the draw and a rate of 0 never does.
  const auto uniform = [&rng] { return static_cast<double>(rng.next_u64() >> 11) * 0x1p-53; };
  std::vector<std::vector<double>> seen;  // each tree's predictions of the training rows
  std::vector<std::size_t> dropped;
  std::vector<char> is_dropped;
  std::vector<double> f(n);
  for (std::size_t k = 0; k < counts.n_estimators; ++k) {
    dropped.clear();
    // uniform() stands first so that its draw is used up in stage 0 too, where there is no tree to
    // drop; swapping the operands would shift all later draws.
    if (!(params.skip_drop > uniform()) && k > 0) {
      for (std::size_t l = 0; l < k; ++l) {
        if (params.drop_rate > uniform()) dropped.push_back(l);
      }
      // A stage that drops must leave out at least one tree. With k = 4 and u = 0.6 the product is
      // 2.4, so index 2 is dropped; the min keeps the index below k.
      if (dropped.empty()) {
        const double u = uniform();
        dropped.push_back(std::min(k - 1, saturating_to_size(static_cast<double>(k) * u)));
      }
    }
    is_dropped.assign(k, 0);
    for (const std::size_t l : dropped) is_dropped[l] = 1;
    // Rebuilt from the base score each stage, since both the dropped set and the weights may
    // differ from the stage before.
    std::fill(f.begin(), f.end(), out.base_score);
    for (std::size_t j = 0; j < k; ++j) {
      if (is_dropped[j]) continue;
      for (std::size_t i = 0; i < n; ++i) f[i] = f[i] + seen[j][i] * out.tree_weights[j];
    }
    const std::vector<double> r = pseudo_residuals(params.loss, y, f);
    const std::vector<std::size_t> rows = draw_row_subsample(rng, n, params.subsample);
    QV_TRY_ASSIGN(auto tree, stage_tree(counts.tree, x, r, rows, !(params.subsample < 1.0)));
    QV_TRY_ASSIGN(std::vector<double> p, tree.predict(x));
    const double m = static_cast<double>(dropped.size());
    if (!dropped.empty()) {
      // Comes after the residuals, which need the old weights. With m = 2 and a learning rate of
      // 0.1, both dropped trees are scaled by 2/3 and the new tree gets 0.1 / 3 = 0.033, so that
      // together they do not overshoot what the dropped trees gave.
      for (const std::size_t l : dropped) out.tree_weights[l] *= m / (m + 1.0);
    }
    out.tree_weights.push_back(dropped.empty() ? params.learning_rate : params.learning_rate / (m + 1.0));
    out.trees.push_back(std::move(tree));
    // Stored without its weight, which later stages may still shrink. seen, trees and tree_weights
    // share one index and must grow together.
    seen.push_back(std::move(p));
  }
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::boosting
