// The sixteen registrations of this component, pushed by
// register_probabilistic_estimators (the "probabilistic" row of
// ml::register_all) in this order: GaussianNB, BernoulliNB,
// LinearDiscriminantAnalysis, QuadraticDiscriminantAnalysis,
// GaussianProcessRegressor, MLPClassifier, MLPRegressor,
// CalibratedClassifierCV, IsotonicRegression, PLSRegression, PLSCanonical,
// MultinomialNB, CCA, LabelPropagation, LabelSpreading on the estimator list,
// then BernoulliRBM on the transformer list. Every constructor boxes the
// defaults for an empty map and the defaults' with_params otherwise; only
// CalibratedClassifierCV's can fail (a method other than "sigmoid" or
// "isotonic"). The default-parameters function of all sixteen gives {}.
//
// Every entry fits.
#pragma once

#include <array>

#include "ml/core/registration.hpp"

namespace quorvel::ml::probabilistic {

// The records, in push order.
extern const std::array<EstimatorRegistration, 15> kProbabilisticRegistrations;
extern const TransformerRegistration kBernoulliRbmRegistration;

// The shared default-parameters function: {}.
ParamMap no_params();

void register_probabilistic_estimators();

}  // namespace quorvel::ml::probabilistic
