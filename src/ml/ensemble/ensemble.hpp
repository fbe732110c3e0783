// The tree ensembles: random forests, extremely randomised trees,
// bagging, AdaBoost, voting and stacking, for regression and
// classification, and the isolation forest, over the CART trees of ml/tree
// and the shared kit of kit/.
//
//   random_forest.hpp  RandomForestRegressor / Classifier: bootstrap rows,
//                      random columns, out-of-bag scores, importances
//   extra_trees.hpp    ExtraTreesRegressor / Classifier: all rows, random
//                      columns, drawn thresholds, their own node builders
//   bagging.hpp        BaggingRegressor / Classifier: fractions of rows and
//                      columns per member, with or without replacement
//   adaboost.hpp       AdaBoostRegressor / Classifier: weighted resamples,
//                      tree weights, a weighted mean / vote
//   voting.hpp         VotingRegressor / Classifier over TreeSpec members
//   stacking.hpp       StackingRegressor / Classifier: out-of-fold base
//                      predictions train a meta tree
//   isolation_forest.hpp IsolationForest: isolation trees, scores, offset
//   estimators.hpp     get_params / with_params, the DynEstimator and
//                      DynFittedModel glue of the thirteen
//   registration.hpp   the thirteen registry records
//   members.hpp        (internal) shared checks, member matrices, the
//                      prediction passes
//
// Every supervised fit checks check_consistent_length, then check_target(y),
// then its counts (n_estimators >= 1) and NaN fractions, and bounds its
// draw sizes with check_dense_size before drawing. Forest, extra-trees,
// bagging and isolation members are built on the shared pool through
// kit::run_members; AdaBoost, voting and stacking run on the calling
// thread; every sum, vote and score is formed in member order, so results
// never depend on the thread count. The forest, extra-trees and bagging
// predicts refuse a matrix narrower than the training one and ignore
// surplus columns; the others want the training column count exactly.
// Trees grow and are walked without recursion.
//
// bench/ml/ensemble/bench_ml_ensemble.py beside scikit-learn 1.2.1
// (n_jobs=-1; 100 trees, all 20 columns, 20,000 x 20; held-out scores
// within 0.03 first), load 22-39 on 16 cores: forest fits 0.95-1.14x the
// peer's time (its members weight unique bootstrap rows, ours fit the
// duplicated rows), predicts 0.36-0.39x; extra trees fit 0.67-0.76x,
// predict 0.41-0.44x. Columns are drawn once per tree: with ceil(sqrt(d))
// of 20 a forest of ours held R^2 0.39 where the peer's per-node draw gave 0.90.
#pragma once

#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/kit/kit.hpp"
#include "ml/ensemble/isolation_forest.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/ensemble/registration.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"
