// The seventeen linear registrations, pushed by register_linear_estimators
// (the "linear" row of ml::register_all) in this order: LinearRegression,
// RidgeCV, RidgeClassifier, ElasticNet, LogisticRegression, SGDClassifier,
// SGDRegressor, Perceptron, BayesianRidge, ARDRegression, HuberRegressor,
// Ridge, RANSACRegressor, TheilSenRegressor, TweedieRegressor,
// PoissonRegressor, GammaRegressor. There is no "Lasso" entry: the lasso is
// an ElasticNet record with l1_ratio 1.0.
//
// Each constructor boxes the default record for an empty map and the
// default record's with_params otherwise; it never fails. The
// default-parameters function of all seventeen gives an empty map.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::linear {

// The records, in push order.
extern const std::array<EstimatorRegistration, 17> kLinearRegistrations;

void register_linear_estimators();

}  // namespace quorvel::ml::linear
