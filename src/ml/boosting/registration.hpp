// The three boosting registrations, pushed by register_boosting_estimators
// (the "gradient boosting" row of ml::register_all, first in load order) in
// this order: GradientBoostingClassifier (kind 0),
// HistGradientBoostingRegressor (1), HistGradientBoostingClassifier (0).
// Each constructor applies the map to the default record as with_params
// does (estimators.hpp) and never fails; each default-parameters function
// gives get_params of the defaults. GradientBoostingRegressor and
// DartRegressor are not registered.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::boosting {

extern const std::array<EstimatorRegistration, 3> kBoostingRegistrations;

void register_boosting_estimators();

}  // namespace quorvel::ml::boosting
