// The gradient-boosting estimators.
//
//   hist.hpp                    binning to one-byte codes, histograms,
//                               histogram tree growth with subtraction
//   hist_gradient_boosting.hpp  HistGradientBoostingRegressor / Classifier:
//                               Newton boosting of histogram trees, GOSS
//   gradient_boosting.hpp       GradientBoostingRegressor, DartRegressor
//                               over CART trees; residuals, row subsamples
//   classifier.hpp              GradientBoostingClassifier (log loss)
//   scores.hpp                  softmax_rows, sigmoid, integer classes
//   estimators.hpp              parameter maps, DynEstimator glue
//   registration.hpp            the three registry records
//
// Fits run on the calling thread, round after round; histograms of a
// node's features and the histogram predictions run as tasks on the shared
// pool, each result formed in a fixed order, so models and predictions do
// not depend on the thread count.
#pragma once

#include "ml/boosting/classifier.hpp"
#include "ml/boosting/estimators.hpp"
#include "ml/boosting/gradient_boosting.hpp"
#include "ml/boosting/hist.hpp"
#include "ml/boosting/hist_gradient_boosting.hpp"
#include "ml/boosting/registration.hpp"
#include "ml/boosting/scores.hpp"
