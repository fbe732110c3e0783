/*
 * Turns a list of config types into registry records and hands them to the estimator registry.
 * Each record comes from entry, which pairs the type's own name with its instantiation of
 * construct and with the shared defaults function, so the list of types alone fixes what is
 * registered and in which order.
 */
#include "ml/cluster/registration.hpp"

#include <memory>

#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/frame.hpp"
#include "ml/cluster/meanshift.hpp"
#include "ml/cluster/mini_batch_kmeans.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/spectral.hpp"

namespace quorvel::ml::cluster {
namespace {

template <class Config>
Result<std::unique_ptr<DynEstimator>, MlError> construct(const ParamMap& /*params*/) {
  // The box becomes a base-class pointer here, which leaves the return only the wrapping into
  // Result.
  return std::unique_ptr<DynEstimator>(std::make_unique<ClustererEstimator<Config>>());
}

template <class Config>
constexpr EstimatorRegistration entry() {
  return {Config::name, &construct<Config>, &empty_default_params, EstimatorKind::Clusterer};
}

}  // namespace

ParamMap empty_default_params() { return {}; }

EstimatorKind clusterer_kind() { return EstimatorKind::Clusterer; }

// The extent is repeated in the header's extern declaration, so both change with the list; a list
// longer than the extent does not compile.
const std::array<EstimatorRegistration, 6> kClusterRegistrations{
    entry<SpectralClustering>(), entry<MiniBatchKMeans>(),     entry<OPTICS>(),
    entry<Birch>(),              entry<AffinityPropagation>(), entry<MeanShift>(),
};

void register_cluster_estimators() {
  for (const EstimatorRegistration& record : kClusterRegistrations) register_estimator(record);
}

}  // namespace quorvel::ml::cluster
