/*
 * Fits log-loss boosted regression trees and turns their summed scores into probabilities and
 * labels. The fit keeps a running score matrix that begins at the initial scores; each tree is
 * fitted to the current residuals, and its scaled predictions are then added for all training
 * rows, drawn or not. predict_proba rebuilds the same sums from the stored trees, so start values,
 * learning rate and order of addition must agree between the two. predict takes its labels from
 * predict_proba. Two classes share one score column, which scores the second class.
 */
#include "ml/boosting/classifier.hpp"

#include <algorithm>
#include <cmath>

#include "ml/boosting/gradient_boosting.hpp"
#include "ml/boosting/scores.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/kit/labels.hpp"

namespace quorvel::ml::boosting {
namespace {

double mean_log_loss(const Matrix& f, const std::vector<std::size_t>& index, std::size_t k_classes) {
  const std::size_t n = f.rows();
  double total = 0.0;
  if (k_classes == 2) {
    for (std::size_t i = 0; i < n; ++i) {
      // The clamp keeps both logarithms finite: a true class given probability 0 costs -ln(1e-15),
      // about 34.5, not infinity.
      const double q = std::clamp(sigmoid(f(i, 0)), 1e-15, 0.999999999999999);
      const double b = index[i] == 1 ? 1.0 : 0.0;
      total += -(b * std::log(q) + (1.0 - b) * std::log(1.0 - q));
    }
  } else {
    const Matrix p = softmax_rows(f);
    // The argument order matters for NaN: std::max returns its first argument when the comparison
    // is false, so a NaN probability counts as 1e-15.
    for (std::size_t i = 0; i < n; ++i) total += -std::log(std::min(1.0, std::max(1e-15, p(i, index[i]))));
  }
  return total / static_cast<double>(n);
}

}  // namespace

Result<Matrix, MlError> FittedGradientBoostingClassifier::predict_proba(MatrixView x) const {
  QV_TRY(detail::check_width(n_features, x));
  const std::size_t m = x.rows(), columns = initial_scores.size();
  Matrix r(m, columns);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < columns; ++k) r(i, k) = initial_scores[k];
  }
  for (std::size_t k = 0; k < columns && k < trees.size(); ++k) {
    for (const auto& t : trees[k]) {
      QV_TRY_ASSIGN(const std::vector<double> p, t.predict(x));
      for (std::size_t i = 0; i < m; ++i) r(i, k) = p[i] * learning_rate + r(i, k);
    }
  }
  // The class count picks the link, not the column count: a one-class model also has a single
  // column, but goes through softmax.
  if (classes.size() != 2) return softmax_rows(r);
  Matrix out(m, 2);
  for (std::size_t i = 0; i < m; ++i) {
    const double q = sigmoid(r(i, 0));
    out(i, 0) = 1.0 - q;
    out(i, 1) = q;
  }
  return out;
}

Result<std::vector<double>, MlError> FittedGradientBoostingClassifier::predict(MatrixView x) const {
  QV_TRY_ASSIGN(const Matrix p, predict_proba(x));
  std::vector<double> out(p.rows());
  for (std::size_t i = 0; i < p.rows(); ++i) {
    out[i] = static_cast<double>(classes[ensemble::kit::later_wins_argmax(p.values().subspan(i * p.cols(), p.cols()))]);
  }
  return out;
}

Result<FittedGradientBoostingClassifier, MlError> fit_gradient_boosting_classifier(
    const GradientBoostingClassifierParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const auto counts, detail::check_stages(params.n_estimators, params.max_depth, params.min_samples_split,
                                                        params.learning_rate, params.subsample));
  QV_TRY(check_not_nan("tol", params.tol));
  std::optional<std::size_t> stop_from;
  if (params.early_stopping_start) {
    QV_TRY_ASSIGN(stop_from, check_count<std::size_t>("early_stopping_start", *params.early_stopping_start, 0));
  }
  const std::size_t n = x.rows();
  IntegerClasses labels = integer_classes(y);
  const std::size_t k_classes = labels.classes.size(), columns = k_classes == 2 ? 1 : k_classes;
  QV_TRY(check_dense_size(n, columns));
  FittedGradientBoostingClassifier out;
  std::vector<double> counts_of(k_classes, 0.0);
  for (const std::size_t c : labels.index) counts_of[c] += 1.0;
  const double rows_n = static_cast<double>(n);
  if (k_classes == 2) {
    // With 3 of 4 rows in the second class the start is ln(3 / 1) = 1.099, whose sigmoid is 0.75,
    // the class's share; the first residuals are then 0.25 and -0.75.
    out.initial_scores = {std::log(counts_of[1] / std::max(rows_n - counts_of[1], 1e-15))};
  } else {
    for (const double c : counts_of) out.initial_scores.push_back(std::log(std::max(c / rows_n, 1e-15)));
  }
  Matrix f(n, columns);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < columns; ++k) f(i, k) = out.initial_scores[k];
  }
  out.trees.resize(columns);
  MlRng rng = make_rng(params.random_state);
  std::vector<double> r(n);
  for (std::size_t stage = 0; stage < counts.n_estimators; ++stage) {
    for (std::size_t k = 0; k < columns; ++k) {
      if (k_classes == 2) {
        for (std::size_t i = 0; i < n; ++i) r[i] = (labels.index[i] == 1 ? 1.0 : 0.0) - sigmoid(f(i, 0));
      } else {
        const Matrix p = softmax_rows(f);
        for (std::size_t i = 0; i < n; ++i) r[i] = (labels.index[i] == k ? 1.0 : 0.0) - p(i, k);
      }
      // Drawn once per column, so with a subsample below 1 a stage of K columns takes K draws from
      // the generator. Changing the loop order would change the model a seed gives.
      const std::vector<std::size_t> rows = draw_row_subsample(rng, n, params.subsample);
      Result<tree::FittedDecisionTreeRegressor, MlError> fitted =
          params.subsample < 1.0
              ? tree::fit_decision_tree_regressor(counts.tree, detail::gather_rows(x, rows), detail::gather(r, rows))
              : tree::fit_decision_tree_regressor(counts.tree, x, r);
      QV_TRY_ASSIGN(auto tree, std::move(fitted));
      QV_TRY_ASSIGN(const std::vector<double> p, tree.predict(x));
      for (std::size_t i = 0; i < n; ++i) f(i, k) = p[i] * params.learning_rate + f(i, k);
      out.trees[k].push_back(std::move(tree));
    }
    // Tested only after the whole stage, so each column ends with the same number of trees. A NaN
    // loss compares false and lets the fit go on.
    if (stop_from && stage >= *stop_from && params.tol > mean_log_loss(f, labels.index, k_classes)) break;
  }
  out.classes = std::move(labels.classes);
  out.learning_rate = params.learning_rate;
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::boosting
