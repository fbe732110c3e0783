// cross_val_score: for every fold of `splitter`, fit a fresh model of
// `estimator` on the fold's training rows (default FitOptions), predict its
// test rows and score them with the scorer named `scoring`, negated when
// lower is better (a perfect model under "neg_mean_squared_error" scores
// -0.0). One score per fold, in fold order.
//
// Order of checks, all before any fold is fitted: check_consistent_length
// (X, y) unchanged, then get_scorer ("invalid input: unknown scorer: 'acc'"),
// then the splitter's own refusal. Every fold then runs to its end on the
// pool; the error of the lowest-numbered failing fold is returned and every
// score discarded.
//
// evaluate_fold is the per-fold step, shared with the searches.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/metrics/ranking.hpp"
#include "ml/model_selection/splitters.hpp"

namespace quorvel::ml::model_selection {

Result<std::vector<double>, MlError> cross_val_score(const DynEstimator& estimator, MatrixView x, VectorView y,
                                                     const CvSplitter& splitter, std::string_view scoring);

// One fold's score (negated when the scorer's lower is better) or the error
// of its fit, predict or metric. Reads its arguments only.
Result<double, MlError> evaluate_fold(const DynEstimator& estimator, MatrixView x, VectorView y,
                                      const metrics::Scorer& scorer, const Fold& fold);

}  // namespace quorvel::ml::model_selection
