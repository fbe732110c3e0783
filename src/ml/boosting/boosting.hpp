// The gradient-boosting estimators.
//
//   hist.hpp                    binning to one-byte codes, histograms,
//                               histogram tree growth with subtraction
//   hist_gradient_boosting.hpp  HistGradientBoostingRegressor / Classifier:
//                               Newton boosting of histogram trees, GOSS
//   scores.hpp                  softmax_rows, sigmoid, integer classes
//
// Fits run on the calling thread, round after round; histograms of a
// node's features and predictions run as tasks on the shared pool, each
// result formed in a fixed order, so models and predictions do not depend
// on the thread count.
#pragma once

#include "ml/boosting/hist.hpp"
#include "ml/boosting/hist_gradient_boosting.hpp"
#include "ml/boosting/scores.hpp"
