/*
 * Builds the table of linear estimator registrations and hands its records to register_estimator
 * in table order. Each record pairs a name and kind taken from LinearEntry with a function that
 * boxes the matching LinearEstimator.
 */
#include "ml/linear/registration.hpp"

#include <memory>

#include "ml/linear/estimators.hpp"

namespace quorvel::ml::linear {
namespace {

ParamMap no_params() { return {}; }

// Starts from Params{} on both paths, so fields the map does not set keep their defaults.
template <class Params>
Result<std::unique_ptr<DynEstimator>, MlError> construct(const ParamMap& params) {
  if (params.empty()) return std::unique_ptr<DynEstimator>(std::make_unique<LinearEstimator<Params>>());
  return std::unique_ptr<DynEstimator>(std::make_unique<LinearEstimator<Params>>(with_params(Params{}, params)));
}

// Instantiating construct here fixes the parameter type behind a plain function pointer, which
// lets different estimators share one array.
template <class Params>
constexpr EstimatorRegistration entry() {
  return {LinearEntry<Params>::name, &construct<Params>, &no_params, LinearEntry<Params>::kind};
}

}  // namespace

const std::array<EstimatorRegistration, 17> kLinearRegistrations{
    entry<LinearRegressionParams>(), entry<RidgeCVParams>(),           entry<RidgeClassifierParams>(),
    entry<ElasticNetParams>(),       entry<LogisticRegressionParams>(), entry<SGDClassifierParams>(),
    entry<SGDRegressorParams>(),     entry<PerceptronParams>(),         entry<BayesianRidgeParams>(),
    entry<ARDRegressionParams>(),    entry<HuberRegressorParams>(),     entry<RidgeParams>(),
    entry<RANSACRegressorParams>(),  entry<TheilSenRegressorParams>(),  entry<TweedieRegressorParams>(),
    entry<PoissonRegressorParams>(), entry<GammaRegressorParams>(),
};

void register_linear_estimators() {
  for (const EstimatorRegistration& record : kLinearRegistrations) register_estimator(record);
}

}  // namespace quorvel::ml::linear
