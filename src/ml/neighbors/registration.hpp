// The five neighbour registrations, pushed by register_neighbors_estimators
// (the "neighbours" row of ml::register_all) in this order:
// KNeighborsClassifier, RadiusNeighborsClassifier, RadiusNeighborsRegressor,
// NearestCentroid, KNeighborsRegressor. Kind 0 (classifier) but for the two
// regressors (1). Each constructor boxes the default record for an empty
// map and the default record's with_params otherwise; it never fails. The
// default-parameters function of all five gives an empty map.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::neighbors {

extern const std::array<EstimatorRegistration, 5> kNeighborsRegistrations;

void register_neighbors_estimators();

}  // namespace quorvel::ml::neighbors
