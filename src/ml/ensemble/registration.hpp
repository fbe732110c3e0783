// The thirteen ensemble registrations, pushed by
// register_ensemble_estimators (the "ensembles" row of ml::register_all)
// in this order: RandomForestRegressor, ExtraTreesRegressor,
// ExtraTreesClassifier, AdaBoostRegressor, AdaBoostClassifier,
// BaggingRegressor, BaggingClassifier, VotingRegressor, VotingClassifier,
// StackingClassifier, StackingRegressor, RandomForestClassifier,
// IsolationForest. Each constructor ignores its map and boxes the default
// record (a caller re-parameterises the estimator with with_params); it
// never fails. Every default-parameters function gives an empty map. Kinds:
// regressors 1, classifiers 0, IsolationForest 4.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::ensemble {

// The records, in push order.
extern const std::array<EstimatorRegistration, 13> kEnsembleRegistrations;

void register_ensemble_estimators();

}  // namespace quorvel::ml::ensemble
