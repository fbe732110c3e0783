// The ML decision trees: CART regression and classification trees, their
// estimator glue and registrations. The ensembles fit and query the trees
// through cart.hpp directly and share the node storage of nodes.hpp.
//
//   nodes.hpp          TreeNode, NodeTree (flat pre-order arrays, walked
//                      without recursion), PreorderBuilder (explicit-stack growth)
//   cart.hpp           DecisionTreeRegressorParams / ClassifierParams,
//                      fit_decision_tree_regressor / _classifier, the fitted
//                      trees and their predict (the checks and rules)
//   estimators.hpp     get_params / with_params, the DynEstimator and
//                      DynFittedModel glue
//   registration.hpp   "DecisionTreeRegressor", "DecisionTreeClassifier"
//                      (the "trees" row of ml::register_all)
//
// Fits and predicts run on the calling thread; the ensembles run many at
// once on the shared pool. Records and fitted trees are immutable values.
//
// bench/ml/tree/bench_ml_tree.py beside scikit-learn 1.2.1 (held-out R^2
// within 0.01 and depth-7 trees alike first), load 23-24 on 16 cores: a
// regression tree on 20,000 x 20 fits in 526 ms against 976 ms (0.54x) and
// predicts 100,000 rows in 27 ms against 42 ms (0.64x).
#pragma once

#include "ml/tree/cart.hpp"
#include "ml/tree/estimators.hpp"
#include "ml/tree/nodes.hpp"
#include "ml/tree/registration.hpp"
