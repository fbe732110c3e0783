// The decomposition family's four transformer registrations, pushed by
// register_decomposition_transformers (the "decomposition" row of
// ml::register_all) in the order RBFSampler, SparsePCA, DictionaryLearning,
// Nystroem. Each constructor builds the member's defaults, with with_params
// applied for a non-empty map, behind the unfitted glue of frame.hpp; the
// default-parameters function of all four gives an empty map.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::decomposition {

extern const std::array<TransformerRegistration, 4> kDecompositionRegistrations;

void register_decomposition_transformers();

}  // namespace quorvel::ml::decomposition
