// One Python scalar as a trust-protocol JSON value (ovex/canonical.hpp), for
// custom claims and the details of recorded actions. Tried in this order:
// None is null; bool (and NumPy's bool scalar) a boolean; anything usable as
// an integer index whose value fits 64 signed bits an integer; anything
// float() takes a number, NaN and the infinities null; str a string; any
// other object the text str() gives it. So 2**70 becomes a float and a dict
// the string of its repr-like text.
//
// Needs the interpreter lock. False means the exception of str() is set.
#pragma once

#include <Python.h>

#include "ovex/canonical.hpp"

namespace quorvel::python {

bool py_to_json_scalar(PyObject* obj, ovex::canonical::JsonValue& out);

// NumPy's bool scalar, told by its type's name so that NumPy is never
// imported here.
bool is_numpy_bool(PyObject* obj);

}  // namespace quorvel::python
