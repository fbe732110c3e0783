// The probabilistic models: the naive Bayes classifiers (naive_bayes.hpp),
// the adapter every family of the component enters the estimator tables
// through (adapter.hpp, naive_bayes_estimators.hpp), the Gaussian mixture
// (mixture/gaussian_mixture.hpp),
// the multilayer perceptron (mlp/mlp.hpp), partial least squares and CCA
// (cross_decomposition/pls.hpp), linear and quadratic discriminants
// (discriminant/discriminant.hpp), the covariance estimators
// (covariance/covariance.hpp), the Bernoulli RBM (rbm/bernoulli_rbm.hpp),
// the Gaussian-process kernels and regressor (gaussian_process/), label
// propagation and spreading (semi_supervised/label_propagation.hpp),
// isotonic regression (isotonic/isotonic.hpp), probability calibration
// (calibration/calibration.hpp), one-vs-rest and one-vs-one
// (multiclass/multiclass.hpp) and the component's sixteen registrations
// (registration.hpp).
#pragma once

#include "ml/probabilistic/adapter.hpp"
#include "ml/probabilistic/calibration/calibration.hpp"
#include "ml/probabilistic/covariance/covariance.hpp"
#include "ml/probabilistic/cross_decomposition/pls.hpp"
#include "ml/probabilistic/discriminant/discriminant.hpp"
#include "ml/probabilistic/gaussian_process/kernels.hpp"
#include "ml/probabilistic/gaussian_process/regressor.hpp"
#include "ml/probabilistic/isotonic/isotonic.hpp"
#include "ml/probabilistic/mixture/gaussian_mixture.hpp"
#include "ml/probabilistic/multiclass/multiclass.hpp"
#include "ml/probabilistic/mlp/mlp.hpp"
#include "ml/probabilistic/naive_bayes.hpp"
#include "ml/probabilistic/naive_bayes_estimators.hpp"
#include "ml/probabilistic/rbm/bernoulli_rbm.hpp"
#include "ml/probabilistic/registration.hpp"
#include "ml/probabilistic/semi_supervised/label_propagation.hpp"
