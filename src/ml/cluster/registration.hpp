// The six clustering registrations, pushed by register_cluster_estimators
// (the "clustering" row of ml::register_all) in this order:
// SpectralClustering, MiniBatchKMeans, OPTICS, Birch, AffinityPropagation,
// MeanShift, all of kind 3 (clusterer). Each constructor boxes the member's
// default record (the map is not applied: nothing calls the constructors
// with parameters, the registry is read for names and kinds); the
// default-parameters function of all six gives an empty map.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::cluster {

extern const std::array<EstimatorRegistration, 6> kClusterRegistrations;

ParamMap empty_default_params();
EstimatorKind clusterer_kind();

void register_cluster_estimators();

}  // namespace quorvel::ml::cluster
