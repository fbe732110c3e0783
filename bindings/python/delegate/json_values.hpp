// The one conversion of a Python value into the JSON value the delegation
// objects store (an audit chain's evidence, a dispatch's result):
//
//   JsonValue content;
//   if (!py_to_json_value(obj, content)) return nullptr;   // the error is set
//
// Plain JSON objects (convert/json_tree.hpp) are taken as they are;
// anything else goes through json.dumps with no other argument, so tuples are
// arrays, non-string dict keys are the strings json.dumps writes, and what
// json.dumps cannot encode raises its own exception (TypeError for an
// object()). Its text is then read back exactly: the NaN and Infinity
// tokens it writes for non-finite floats, and an integer past 64 bits
// (which a lax reader would round to a float, so the stored value would
// differ from the given one), raise DelegateError "value is not
// JSON-serializable: <reason> at line L column C". Object keys end up in
// byte order, whatever order the dict listed them in.
//
// Needs the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include "ovex/canonical.hpp"

namespace quorvel::python {

bool py_to_json_value(PyObject* obj, ovex::canonical::JsonValue& out);

}  // namespace quorvel::python
