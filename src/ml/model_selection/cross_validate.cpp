/*
 * Scores an estimator on each fold a splitter yields. cross_val_score validates, takes the folds
 * once and hands each to evaluate_fold as a pool task, then collects the outcomes on the calling
 * thread.
 */
#include "ml/model_selection/cross_validate.hpp"

#include <optional>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::model_selection {

Result<double, MlError> evaluate_fold(const DynEstimator& estimator, MatrixView x, VectorView y,
                                      const metrics::Scorer& scorer, const Fold& fold) {
  const Matrix x_train = rows_at(x, fold.train);
  const std::vector<double> y_train = entries_at(y, fold.train);
  QV_TRY_ASSIGN(auto model, estimator.fit(x_train, y_train, FitOptions{}));
  const Matrix x_test = rows_at(x, fold.test);
  const std::vector<double> y_test = entries_at(y, fold.test);
  QV_TRY_ASSIGN(std::vector<double> predictions, model->predict(x_test));
  QV_TRY_ASSIGN(double value, scorer.score(y_test, predictions));
  // The sign flip lets callers treat a larger value as better for every scorer.
  return scorer.greater_is_better ? value : -value;
}

Result<std::vector<double>, MlError> cross_val_score(const DynEstimator& estimator, MatrixView x, VectorView y,
                                                     const CvSplitter& splitter, std::string_view scoring) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY_ASSIGN(const metrics::Scorer scorer, metrics::get_scorer(scoring));
  const std::vector<double> targets = y.to_vector();
  QV_TRY_ASSIGN(const Folds folds, splitter.split(x.rows(), targets));

  // Each task fills only the slot of its own index, so the tasks need no lock and the scores keep
  // fold order.
  std::vector<std::optional<Result<double, MlError>>> slots(folds.size());
  for_each_index(folds.size(),
                 [&](std::size_t i) { slots[i].emplace(evaluate_fold(estimator, x, targets, scorer, folds[i])); });
  std::vector<double> scores;
  scores.reserve(folds.size());
  for (auto& slot : slots) {
    // Reading in index order makes the reported error independent of which task finished first.
    if (!slot->ok()) return Err(std::move(*slot).error());
    scores.push_back(**slot);
  }
  return scores;
}

}  // namespace quorvel::ml::model_selection
