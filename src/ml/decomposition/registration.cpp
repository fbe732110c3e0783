/*
 * Builds the table of this family's transformers and hands its records to the registry in table
 * order.
 */
#include "ml/decomposition/registration.hpp"

#include "ml/decomposition/frame.hpp"
#include "ml/decomposition/kernel_approximation.hpp"
#include "ml/decomposition/sparse_pca.hpp"

namespace quorvel::ml::decomposition {
namespace {

// Config must offer a static name and a registry_constructor; a new transformer needs both, a line
// in the table and a larger array size.
template <class Config>
constexpr TransformerRegistration entry() {
  return {Config::name, &Config::registry_constructor, &empty_default_params};
}

}  // namespace

const std::array<TransformerRegistration, 4> kDecompositionRegistrations{
    entry<RBFSampler>(), entry<SparsePCA>(), entry<DictionaryLearning>(), entry<Nystroem>()};

void register_decomposition_transformers() {
  for (const TransformerRegistration& record : kDecompositionRegistrations) register_transformer(record);
}

}  // namespace quorvel::ml::decomposition
