// Python values as JSON documents for schemas and the data checked against
// them. Tried in this order: None is null; bool (and NumPy's bool scalar) a
// boolean; anything the index protocol reads as a signed 64-bit integer an
// integer; anything float() takes a float, where NaN and the infinities
// raise ValueError "float value NaN cannot be represented in JSON" (inf,
// -inf); str a string; list (subclasses too) an array; dict (subclasses
// too) an object whose keys must be str (TypeError "dict keys must be
// strings for JSON schema"). Anything else, a tuple or a set or an int too
// large even for a float, raises TypeError "cannot convert tuple to JSON
// value" with the type's name. So 2**63 becomes a float and True stays a
// boolean. Containers nest at most 127 levels: deeper, and a container
// that holds itself, raise ValueError "JSON value nested deeper than 127
// levels". A str that is not valid UTF-8 (a lone surrogate) raises
// UnicodeEncodeError.
//
// The way back is value_to_py (convert.hpp): objects come back as dicts
// with their keys in ascending byte order.
//
// Needs the interpreter lock; false means a Python exception is set and
// `out` is unchanged.
#pragma once

#include <Python.h>

#include "core/value/value.hpp"

namespace quorvel::python {

inline constexpr int kMaxSchemaNesting = 127;

bool py_to_schema_json(PyObject* obj, core::Value& out);

}  // namespace quorvel::python
