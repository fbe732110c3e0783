// The model visualiser's computations: the data behind evaluation charts
// (importance ranking, prediction scatter, per-class report, residual
// histogram, ROC curve). Drawing happens elsewhere. Pure functions of
// strided float64 views; any number may run at once.
//
// Common rules: the two inputs of equal length are compared first
// (DimensionMismatch "y_true has {a} elements" / "y_pred has {b} elements",
// "y_scores" for roc_curve), then both empty is InvalidInput "input arrays
// are empty".
//
//   confusion_matrix: labels given ("labels array is empty"), matched as the
//     report matches them; a pair counts at (actual, predicted) only when
//     both values are labels. Rows and columns follow `labels`.
//   feature_importance: DimensionMismatch("{k} importances", "{n} feature
//     names"); NaN refused (check_finite's NaN text); ranks 1.. by importance,
//     largest first, equal importances in input order.
//   prediction_scatter: R^2 = 1 - ss_res / ss_tot, 0 when |ss_tot| < 1e-15
//     (a constant y_true); RMSE = sqrt(ss_res / n). NaN passes as NaN.
//   classification_report: labels given, counted by metrics::class_counts
//     (a label matches by value, so 0.0 and -0.0 are one label; a repeated
//     label counts at its last position); "labels array is empty". Averages
//     macro (plain mean) and weighted by support; accuracy = sum TP / total
//     support; the support-weighted four are 0 without support.
//   residual_distribution: residual = y_true - y_pred, refused when NaN or
//     infinite (check_finite's texts); "n_bins must be > 0". One bin when
//     |max - min| < 1e-15, else n_bins of width (max - min) / n_bins; each
//     residual lands in exactly one bin, the maximum in the last.
//   roc_curve: metrics::roc_curve with positives within 1e-10 of 1 (NaN
//     refused there); starts at (0, 0) with threshold +inf, scores within
//     1e-15 of their predecessor form one point, ends at (1, 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/metrics/ranking.hpp"

namespace quorvel::ml::engine {

struct FeatureImportanceEntry {
  std::string feature;
  double importance = 0;
  std::size_t rank = 0;
};

struct PredictionScatter {
  std::vector<double> y_true;
  std::vector<double> y_pred;
  double r_squared = 0;
  double rmse = 0;
};

struct ClassMetrics {
  double label = 0;
  double precision = 0;
  double recall = 0;
  double f1_score = 0;
  std::uint64_t support = 0;
};

struct ClassificationReport {
  std::vector<ClassMetrics> classes;
  double macro_precision = 0;
  double macro_recall = 0;
  double macro_f1 = 0;
  double weighted_precision = 0;
  double weighted_recall = 0;
  double weighted_f1 = 0;
  double accuracy = 0;
  std::uint64_t total_support = 0;
};

struct HistogramBin {
  double left = 0;
  double right = 0;
  std::size_t count = 0;
};

struct ResidualDistribution {
  std::vector<HistogramBin> bins;
  double mean = 0;
  double std_dev = 0;
  double min = 0;
  double max = 0;
};

using RocCurve = metrics::RocCurve;

struct ConfusionMatrixData {
  std::vector<double> labels;
  // labels.size() squared counts, row-major: row = actual, column = predicted.
  std::vector<std::uint64_t> matrix;
};

Result<ConfusionMatrixData, MlError> confusion_matrix(VectorView y_true, VectorView y_pred, VectorView labels);
Result<std::vector<FeatureImportanceEntry>, MlError> feature_importance(VectorView importances,
                                                                        const std::vector<std::string>& feature_names);
Result<PredictionScatter, MlError> prediction_scatter(VectorView y_true, VectorView y_pred);
Result<ClassificationReport, MlError> classification_report(VectorView y_true, VectorView y_pred,
                                                            VectorView labels);
Result<ResidualDistribution, MlError> residual_distribution(VectorView y_true, VectorView y_pred,
                                                            std::size_t n_bins);
Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_scores);

}  // namespace quorvel::ml::engine
