// The ML nearest-neighbour models: KNeighborsClassifier,
// KNeighborsRegressor, RadiusNeighborsClassifier, RadiusNeighborsRegressor
// and NearestCentroid, with the index they search.
//
//   kd_tree.hpp       KdTree: median split by position, bounded-heap k
//                     nearest and radius queries, explicit stacks
//   search.hpp        NeighborIndex (a tree up to 15 features, brute force
//                     from 16) and for_each_query (query rows by fixed
//                     blocks on the shared pool)
//   estimators.hpp    records, fits, predictions, scores, parameter maps,
//                     the DynEstimator / DynFittedModel glue
//   registration.hpp  the five registrations (the "neighbours" row of
//                     ml::register_all)
//
// Neighbours are ordered by (distance, row index), so the tree and the scan
// agree and ties go to the lower row; predictions never depend on the
// thread count. Only uniform weights are offered.
//
// bench/ml/bench_ml_neighbors.py beside scikit-learn 1.2.1 (the same
// neighbours first), load 33-41 of 16: KNeighborsRegressor fit + predict,
// k 5, 100,000 x 8 with 10,000 queries by kd-tree at 0.15x the peer's
// time; 20,000 x 64 by brute force at 1.19x (goal 2x).
#pragma once

#include "ml/neighbors/estimators.hpp"
#include "ml/neighbors/kd_tree.hpp"
#include "ml/neighbors/registration.hpp"
#include "ml/neighbors/search.hpp"
