/*
 * Builds one registration record per estimator traits type and hands the records to the registry
 * in table order. Nothing is registered until register_boosting_estimators is called.
 */
#include "ml/boosting/registration.hpp"

#include "ml/boosting/estimators.hpp"

namespace quorvel::ml::boosting {
namespace {

template <class Traits>
constexpr EstimatorRegistration entry() {
  // Stores only the addresses of the two functions; neither runs while the table is built.
  return {Traits::name, &BoostingEstimator<Traits>::from_params, &BoostingEstimator<Traits>::default_params,
          Traits::kind};
}

}  // namespace

const std::array<EstimatorRegistration, 3> kBoostingRegistrations{
    entry<GradientBoostingClassifierTraits>(),
    entry<HistGradientBoostingRegressorTraits>(),
    entry<HistGradientBoostingClassifierTraits>(),
};

void register_boosting_estimators() {
  for (const EstimatorRegistration& record : kBoostingRegistrations) register_estimator(record);
}

}  // namespace quorvel::ml::boosting
