// The four linear classifier classes: LogisticRegression, RidgeClassifier,
// SGDClassifier and Perceptron.
//
// Each constructor converts its keywords (by position in the signature's
// order, or by name) with ArgReader (arg_reader.hpp) and wraps the
// engine's linear record in the record's engine table; the fields no
// keyword sets keep the record's fixed values (seed 42, the tolerances,
// LogisticRegression's l1_ratio 0.5 and L-BFGS, RidgeClassifier's SVD
// solution). The keyword `c` fills the record's `C`, so get_params reports
// "C" and the dict cannot be passed back as keywords. SGDClassifier's texts
// are matched exactly once every keyword is converted, the loss first:
// ValueError "unknown loss: '<text>' — use hinge, log_loss, modified_huber,
// squared_hinge, perceptron", then parse_sgd_penalty. No value range is
// checked before fit (c=0 fails fit naming `C`). The methods are the
// supervised frame's; every table reports the classifier kind, so score is
// the accuracy.
#pragma once

#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

QV_SUPERVISED_CLASS(LogisticRegression)
QV_SUPERVISED_CLASS(RidgeClassifier)
QV_SUPERVISED_CLASS(SGDClassifier)
QV_SUPERVISED_CLASS(Perceptron)

}  // namespace quorvel::python::ml
