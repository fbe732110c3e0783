/*
 * Builds a constant table of estimator records, one per parameter type, and passes them to
 * register_estimator in table order; the templates turn a parameter type into the plain function
 * pointers a record holds.
 */
#include "ml/neighbors/registration.hpp"

#include <memory>

#include "ml/neighbors/estimators.hpp"

namespace quorvel::ml::neighbors {
namespace {

ParamMap no_params() { return {}; }

template <class Params>
Result<std::unique_ptr<DynEstimator>, MlError> construct(const ParamMap& params) {
  if (params.empty()) return std::unique_ptr<DynEstimator>(std::make_unique<NeighborsEstimator<Params>>());
  return std::unique_ptr<DynEstimator>(std::make_unique<NeighborsEstimator<Params>>(with_params(Params{}, params)));
}

// The name and kind come from NeighborsEntry<Params>, so a parameter type needs that
// specialisation before it can be listed in the table.
template <class Params>
constexpr EstimatorRegistration entry() {
  return {NeighborsEntry<Params>::name, &construct<Params>, &no_params, NeighborsEntry<Params>::kind};
}

}  // namespace

const std::array<EstimatorRegistration, 5> kNeighborsRegistrations{
    entry<KNeighborsClassifierParams>(), entry<RadiusNeighborsClassifierParams>(),
    entry<RadiusNeighborsRegressorParams>(), entry<NearestCentroidParams>(), entry<KNeighborsRegressorParams>(),
};

void register_neighbors_estimators() {
  for (const EstimatorRegistration& record : kNeighborsRegistrations) register_estimator(record);
}

}  // namespace quorvel::ml::neighbors
