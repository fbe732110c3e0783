// Free-form JSON values (params, results, error data, tool schemas) between
// Python objects and the MCP records, through Python's own json module both
// ways: in by json.dumps with its default settings and core's JSON reader,
// out by core's JSON writer and json.loads. So tuples arrive as arrays, dict
// keys that json.dumps turns into text (1, True, None) arrive as strings, an
// int beyond int64 arrives as a float, object keys come back sorted, and the
// NaN and Infinity that json.dumps writes are refused by the reader. Plain
// values (exact dicts with str keys, lists, tuples, str, int64, finite
// floats, bools, None) go straight across with the same result; object keys
// made here for Python share one bounded table of short interned strs.
//
// Needs the interpreter lock and never releases it; false/nullptr means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <string_view>

#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"

namespace quorvel::python::mcp_area {

// The value of a plain `obj` (see above) without running Python code;
// false with no exception set for anything else.
bool plain_from_py(PyObject* obj, core::Value& out);

// The value of `obj`. json.dumps's own exceptions (TypeError for a set)
// pass through unchanged; text the reader refuses raises ValueError
// "<refusal><reason at line L column C>", e.g. refusal "invalid params JSON: ".
bool payload_from_py(PyObject* obj, std::string_view refusal, core::Value& out);

// A new Python object: json.loads of the value's text (its exceptions pass
// through). Writing cannot fail: core's writer has no failing value.
PyObject* payload_to_py(const core::Value& value);

// ValueError "deserialization failed: <reason at line L column C>", the one
// answer of every from_json to text its reader refuses; always nullptr.
PyObject* raise_deserialization_failed(const core::json::Error& error);

}  // namespace quorvel::python::mcp_area
