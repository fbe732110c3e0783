/*
 * Builds the records through which the thirteen ensemble estimators are created by way of the
 * common DynEstimator interface, and passes them to register_estimator in array order. Each record
 * is generated from a traits type that supplies the name, the kind and the estimator to construct.
 */
#include "ml/ensemble/registration.hpp"

#include <memory>

#include "ml/ensemble/estimators.hpp"

namespace quorvel::ml::ensemble {
namespace {

ParamMap no_params() { return {}; }

template <class Estimator>
Result<std::unique_ptr<DynEstimator>, MlError> construct(const ParamMap& /*params*/) {
  // The explicit conversion to the base pointer leaves the Result one implicit step to make on
  // return.
  return std::unique_ptr<DynEstimator>(std::make_unique<Estimator>());
}

template <class Traits>
constexpr EstimatorRegistration entry() {
  return {Traits::name, &construct<EnsembleEstimator<Traits>>, &no_params, Traits::kind};
}

}  // namespace

const std::array<EstimatorRegistration, 13> kEnsembleRegistrations{
    entry<RandomForestRegressorTraits>(), entry<ExtraTreesRegressorTraits>(),  entry<ExtraTreesClassifierTraits>(),
    entry<AdaBoostRegressorTraits>(),     entry<AdaBoostClassifierTraits>(),   entry<BaggingRegressorTraits>(),
    entry<BaggingClassifierTraits>(),     entry<VotingRegressorTraits>(),      entry<VotingClassifierTraits>(),
    entry<StackingClassifierTraits>(),    entry<StackingRegressorTraits>(),    entry<RandomForestClassifierTraits>(),
    entry<IsolationForestTraits>(),
};

void register_ensemble_estimators() {
  for (const EstimatorRegistration& record : kEnsembleRegistrations) register_estimator(record);
}

}  // namespace quorvel::ml::ensemble
