// The ML metrics: regression (regression.hpp), classification
// (classification.hpp), and ranking with the named scorers (ranking.hpp).
//
// Every metric is a pure function of read-only one-dimensional float64 views
// (strided, also backwards, read in place in index order) and gives one
// float64, a curve or a count matrix, or an MlError. Any number of threads
// may call them at once.
//
// Common rules:
//   - The length check comes first: unequal lengths are DimensionMismatch
//     ("y_true has {a} elements", "y_pred has {b} elements"; the ranking
//     metrics say "y_score"), both empty is InvalidInput "y_true is empty"
//     ("input arrays are empty" for the ranking metrics).
//   - Then NaN: a metric whose result would not show a NaN refuses it with
//     check_finite's text "invalid input: input contains NaN — preprocess
//     with imputation or removal": max_error, median_absolute_error, the
//     label and count metrics (accuracy, zero-one and Hamming loss,
//     precision, recall, f1, Jaccard, balanced accuracy, kappa, Matthews,
//     the confusion matrix), hinge_loss and the ranking curves. The
//     arithmetic metrics (MSE, RMSE, MAE, MSLE, MAPE, r2, explained variance,
//     log loss, Brier) let it through, NaN in giving NaN out. Infinities
//     follow the arithmetic everywhere (inf - inf is a NaN difference that
//     max_error skips, for instance).
//   - Sums run in index order in double precision.
//
// bench/ml/bench_ml_metrics.py, 10^6 entries beside scikit-learn 1.2.1
// (values equal within 1e-12 first; a loaded shared machine): r2 3.6x, MSE
// 3.7x, accuracy 13x, the confusion matrix 7.8x faster; roc_auc_score 0.56x
// and average_precision_score 0.62x the peer's time.
#pragma once

#include "ml/metrics/classification.hpp"
#include "ml/metrics/ranking.hpp"
#include "ml/metrics/regression.hpp"
