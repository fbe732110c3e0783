// The fourteen supervised probabilistic and neural classes over the
// supervised frame: CalibratedClassifierCV, MLPClassifier, MLPRegressor,
// GaussianProcessRegressor, LinearDiscriminantAnalysis,
// QuadraticDiscriminantAnalysis, LabelSpreading, LabelPropagation,
// IsotonicRegression, PLSRegression, CCA, MultinomialNB, BernoulliNB and
// GaussianNB, each over its engine family table (operation_tables.hpp).
//
// Each constructor takes every parameter by position or keyword in its text
// signature's order and converts them all first (floats through float(),
// counts as non-negative ints, flags as bool or NumPy bool, seeds and
// LinearDiscriminantAnalysis's two parameters None or a value,
// hidden_layer_sizes None for [100] or a sequence of counts that is not a
// str); only then are the choice texts matched, exactly and
// case-sensitively, in the order activation, solver (the perceptrons),
// kernel (the Gaussian process), method (calibration), out_of_bounds
// (isotonic): another text raises ValueError "Unknown <name> '<text>':
// expected ...". The values no keyword sets stay fixed (the perceptrons'
// tol 1e-4 and unset batch size, the Gaussian process's tuning on, the
// kernels' parameters 1.0 with Matern's nu 1.5, every naive Bayes prior
// learned, BernoulliNB always binarising). Nothing is range-checked before
// fit; the engine's fit refuses what it must, and a caller-sized dense
// buffer (a layer width, the N x N kernel or graph) past the engine's size
// limit is its RuntimeError, never an allocation. The methods are the
// supervised frame's, with the docstrings of the signatures alone.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

QV_SUPERVISED_CLASS(CalibratedClassifierCV)
QV_SUPERVISED_CLASS(MLPClassifier)
QV_SUPERVISED_CLASS(MLPRegressor)
QV_SUPERVISED_CLASS(GaussianProcessRegressor)
QV_SUPERVISED_CLASS(LinearDiscriminantAnalysis)
QV_SUPERVISED_CLASS(QuadraticDiscriminantAnalysis)
QV_SUPERVISED_CLASS(LabelSpreading)
QV_SUPERVISED_CLASS(LabelPropagation)
QV_SUPERVISED_CLASS(IsotonicRegression)
QV_SUPERVISED_CLASS(PLSRegression)
QV_SUPERVISED_CLASS(CCA)
QV_SUPERVISED_CLASS(MultinomialNB)
QV_SUPERVISED_CLASS(BernoulliNB)
QV_SUPERVISED_CLASS(GaussianNB)

}  // namespace quorvel::python::ml
