// The engine's structured evaluations: the visualiser's figures for one set
// of predictions gathered into one record, with the headline figures logged
// into a run of the engine's tracker when a run id is given.
//
//   auto r = evaluate_regression(engine, {.y_true = t, .y_pred = p, .run_id = "run-1"});
//   std::string json = to_json(*r);  // {"feature_importance":null,...}
//
// evaluate_regression, in order, the first error ending it:
// prediction_scatter, residual_distribution(n_bins), feature_importance
// (with importances), then with a run id one log_metrics of r_squared,
// rmse, residual_mean and residual_std (a run the tracker lacks is its
// InvalidInput "run '<id>' not found").
//
// evaluate_classification, in order: confusion_matrix, classification_report,
// then with y_scores roc_curve, whose failure (a length mismatch, no
// positives or no negatives) is dropped, leaving no curve and no AUC (the
// trapezoid sum over the curve's points); feature_importance; with a run id
// one log_metrics of accuracy, macro_f1, weighted_f1, macro_precision,
// macro_recall and, with a curve, auc. Metrics are logged last, so a failed
// evaluation logs nothing.
//
// to_json writes a record as one compact object with its keys in ascending
// byte order at every level, absent values and non-finite floats as null;
// the confusion matrix in array form {"data": [...], "dim": [L, L], "v": 1}.
//
// Pure apart from the tracker write; safe to call from any thread (the
// tracker guards its own runs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/visualiser/visualiser.hpp"
#include "ml/engine/workflow/workflow.hpp"

namespace quorvel::ml::engine {

struct FeatureImportanceInput {
  std::vector<double> importances;
  std::vector<std::string> names;
};

struct RegressionEvaluationInput {
  std::vector<double> y_true;
  std::vector<double> y_pred;
  std::size_t n_bins = 16;
  std::optional<FeatureImportanceInput> importances;
  std::optional<std::string> run_id;
};

struct ClassificationEvaluationInput {
  std::vector<double> y_true;
  std::vector<double> y_pred;
  std::vector<double> labels;
  std::optional<std::vector<double>> y_scores;
  std::optional<FeatureImportanceInput> importances;
  std::optional<std::string> run_id;
};

struct RegressionEvaluation {
  PredictionScatter prediction_scatter;
  ResidualDistribution residual_distribution;
  std::optional<std::vector<FeatureImportanceEntry>> feature_importance;
};

struct ClassificationEvaluation {
  ConfusionMatrixData confusion_matrix;
  ClassificationReport classification_report;
  std::optional<RocCurve> roc_curve;
  std::optional<double> auc;
  std::optional<std::vector<FeatureImportanceEntry>> feature_importance;
};

Result<RegressionEvaluation, MlError> evaluate_regression(MlEngine& engine, const RegressionEvaluationInput& input);
Result<ClassificationEvaluation, MlError> evaluate_classification(MlEngine& engine,
                                                                  const ClassificationEvaluationInput& input);

// The area under a ROC curve: metrics::auc's trapezoid sum; 0 for fewer
// than two points.
double roc_auc(const RocCurve& curve) noexcept;

std::string to_json(const RegressionEvaluation& evaluation);
std::string to_json(const ClassificationEvaluation& evaluation);

}  // namespace quorvel::ml::engine
