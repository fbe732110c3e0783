// The ML area's float64 conversions between the engine's matrices and
// vectors and NumPy arrays, through NumPy's Python interface and the buffer
// protocol (no NumPy headers):
//
//   matrix_to_numpy(X)   a new C-ordered (rows, cols) float64 array holding
//                        X's values by logical index, whatever its strides
//   vector_to_numpy(y)   a new one-dimensional float64 array of y
//   float64_values(obj)  the values of a one-dimensional float64
//                        numpy.ndarray (any strides), or the text saying
//                        what obj is instead; no Python error is left set
//
// All need the interpreter lock. The first two give an empty Ref with the
// Python error set when NumPy cannot be imported or the array not made.
#pragma once

#include <Python.h>

#include <string>
#include <variant>
#include <vector>

#include "frame/frame.hpp"
#include "ml/core/matrix.hpp"

namespace quorvel::python::ml {

frame::Ref matrix_to_numpy(quorvel::ml::MatrixView x);
frame::Ref vector_to_numpy(quorvel::ml::VectorView y);

// The values, or why obj is not such an array ("got list", "got a 2-dimensional array", ...).
std::variant<std::vector<double>, std::string> float64_values(PyObject* obj);

}  // namespace quorvel::python::ml
