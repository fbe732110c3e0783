/*
 * Defines the registry entry of the one-class estimator and hands it to the estimator registry
 * when register_svm_estimators is called.
 */
#include "ml/svm/registration.hpp"

#include "ml/svm/one_class.hpp"

namespace quorvel::ml::svm {

const EstimatorRegistration kOneClassSvmRegistration{"OneClassSVM", &OneClassSVM::from_params,
                                                     &OneClassSVM::default_params, EstimatorKind::OutlierDetector};

void register_svm_estimators() { register_estimator(kOneClassSvmRegistration); }

}  // namespace quorvel::ml::svm
