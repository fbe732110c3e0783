// The support-vector registration, pushed by register_svm_estimators (the
// "support-vector machines" row of ml::register_all): "OneClassSVM", kind
// 4, constructor OneClassSVM::from_params (the defaults whatever the map
// holds), default parameters OneClassSVM::default_params (an empty map).
#pragma once

#include "ml/core/registration.hpp"

namespace quorvel::ml::svm {

extern const EstimatorRegistration kOneClassSvmRegistration;

void register_svm_estimators();

}  // namespace quorvel::ml::svm
