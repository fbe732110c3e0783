// The 25 metric functions of the module (accuracy_score, r2_score,
// confusion_matrix, roc_auc_score, ...): each takes one-dimensional float64
// arrays (float64_arrays.hpp: y_true first, then the second array), scores
// them with src/ml/metrics/ and gives a float, or for confusion_matrix a new
// (L, L) float64 array of counts.
//
// Lengths: most refuse unequal lengths and two empty arrays with the
// engine's texts; precision_score, recall_score and f1_score pair the
// arrays up to the shorter one and never fail; the ranking metrics use the
// ranking check ("input arrays are empty", "y_score"). Accuracy, the zero-one
// and Hamming losses, precision, recall, f1 and max_error count by their
// formulas, so a NaN pair is simply not equal (not equal within 1e-10 and
// not different by 1e-10 or more either; a NaN difference is no maximum);
// the other metrics refuse NaN where the engine does. Engine failures are
// RuntimeError with the engine's text.
//
// Each call runs on the calling thread; the arithmetic gives up the
// interpreter lock for large arrays (ml_frame.hpp).
#pragma once

#include <Python.h>

#include <string_view>

namespace quorvel::python::ml {

// The method-table entry of the metric function `name`, or nullptr.
PyMethodDef* metric_function(std::string_view name);

}  // namespace quorvel::python::ml
