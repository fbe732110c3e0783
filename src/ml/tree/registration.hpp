// The two tree registrations, pushed by register_tree_estimators (the
// "trees" row of ml::register_all) in this order: DecisionTreeRegressor,
// DecisionTreeClassifier. Each constructor boxes the default record for an
// empty map and the defaults' with_params otherwise (so a registry-built
// classifier always has min_samples_split 2); it never fails. The
// default-parameters function of both gives an empty map.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::tree {

// The records, in push order.
extern const std::array<EstimatorRegistration, 2> kTreeRegistrations;

void register_tree_estimators();

}  // namespace quorvel::ml::tree
