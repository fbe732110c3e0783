// Model selection: choosing and scoring estimators on held-out rows.
//
//   splitters.hpp       Fold, the CvSplitter interface and KFold behind it;
//                       StratifiedKFold, GroupKFold, TimeSeriesSplit splits;
//                       train_test_split; rows_at / entries_at row copies
//   cross_validate.hpp  cross_val_score: one fresh fit per fold of any
//                       DynEstimator, scored by a named scorer
//   search.hpp          grid and randomised hyper-parameter searches: every
//                       candidate cross-validated, ranked, the best refitted
//
// Errors: every refusal is an MlError value. A splitter's own refusals are
// MlError::Message with the bare text ("n_splits must be >= 2, got 1"), so
// callers show exactly that text and nothing aborts.
//
// Threads: the splitters run on the calling thread. Cross-validation runs
// its folds (a search, its candidates) as tasks of the shared pool
// (ml/core/pool.hpp), gathers the outcomes by position and, after all have
// finished, reports the lowest failing position's error, so results never
// depend on timing; BLAS is single-threaded inside pool tasks, so scores are
// bit-identical at any thread count. Estimators are only read (fit leaves
// them unchanged).
#pragma once

#include "ml/model_selection/cross_validate.hpp"
#include "ml/model_selection/search.hpp"
#include "ml/model_selection/splitters.hpp"
