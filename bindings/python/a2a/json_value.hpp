// The agent-to-agent area's bridge between Python values and the JSON
// values the records are read from and written to, and the raising of an
// A2AError as A2AValidationError.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "a2a/validation.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

// json.dumps(obj) with Python's defaults (tuples become arrays, non-str
// keys strings, NaN written as NaN), then the JSON reader. json.dumps's own
// exceptions pass unchanged; a text the reader refuses (NaN, Infinity,
// nesting past 127 levels) raises ValueError "value is not
// JSON-serializable: <reader error>".
bool json_value_from_py(PyObject* obj, core::Value& out);

// The one parameter of every from_dict and validator.
inline constexpr frame::Param kValueParams[] = {{"value"}};
// Binds the call to `sig` (whose one parameter is `value`) and converts the
// argument with json_value_from_py.
bool json_value_arg(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    core::Value& out);

// A new reference: dicts with their keys in byte order at every depth, an
// integer above 2^63 - 1 a float (the reader holds it so).
PyObject* json_value_to_py(const core::Value& value);

// Sets A2AValidationError(error.message) with `violations` a list of
// (field, description) 2-tuples; a failure to set the attribute is raised
// instead. Always returns false.
bool raise_a2a_validation_error(const a2a::A2AError& error);

}  // namespace quorvel::python
