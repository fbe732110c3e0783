// The governance area's two conversions, beside the MCP records' own
// (json_payload.hpp), with the governance texts: Python into JSON through
// json.dumps and the strict reader, JSON into Python through the writer and
// json.loads. Dicts therefore come back as fresh objects with their keys in
// ascending order at every depth, tuples as lists, non-str keys as text;
// plain values take json_payload.hpp's direct road.
//
// Needs the interpreter lock and never releases it; false/nullptr means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <optional>

#include "core/value/value.hpp"

namespace quorvel::python::mcp_governance {

// None (or nullptr: an omitted argument) is JSON null without a json.dumps
// call. json.dumps's own exceptions pass through unchanged; text the reader
// refuses (NaN, Infinity) raises ValueError with the reader's description.
bool py_to_json(PyObject* obj, core::Value& out);

// The same for a value whose refusal by the reader is no error (a handler's
// result): `out` empty then. False only with json.dumps's exception set.
bool py_to_json_or_none(PyObject* obj, std::optional<core::Value>& out);

// A new object: json.loads of the value's text. The writer has no failing
// value, so "serialize: ..." is never raised.
PyObject* json_to_py(const core::Value& value);

}  // namespace quorvel::python::mcp_governance
