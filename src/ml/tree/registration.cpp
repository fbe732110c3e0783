/*
 * Describes the two tree estimators as registration records and hands them to the registry. Each
 * record pairs a name and kind with a construct instantiation, which turns a parameter map into a
 * boxed estimator.
 */
#include "ml/tree/registration.hpp"

#include <memory>

#include "ml/tree/estimators.hpp"

namespace quorvel::ml::tree {
namespace {

ParamMap no_params() { return {}; }

template <class Estimator, class Params>
Result<std::unique_ptr<DynEstimator>, MlError> construct(const ParamMap& params) {
  if (params.empty()) return std::unique_ptr<DynEstimator>(std::make_unique<Estimator>());
  return std::unique_ptr<DynEstimator>(std::make_unique<Estimator>(with_params(Params{}, params)));
}

}  // namespace

// The header's extern declaration gives this const array external linkage; a namespace-scope const
// would otherwise be local to this source file.
const std::array<EstimatorRegistration, 2> kTreeRegistrations{
    EstimatorRegistration{"DecisionTreeRegressor",
                          &construct<DecisionTreeRegressorEstimator, DecisionTreeRegressorParams>, &no_params,
                          EstimatorKind::Regressor},
    EstimatorRegistration{"DecisionTreeClassifier",
                          &construct<DecisionTreeClassifierEstimator, DecisionTreeClassifierParams>, &no_params,
                          EstimatorKind::Classifier},
};

void register_tree_estimators() {
  for (const EstimatorRegistration& record : kTreeRegistrations) register_estimator(record);
}

}  // namespace quorvel::ml::tree
