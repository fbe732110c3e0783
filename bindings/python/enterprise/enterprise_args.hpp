// What the enterprise classes share beyond the frame: the quoted form of
// their reprs and messages, and the reading of attribute dicts.
//
// Needs the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::python::enterprise_bindings {

// `text` in double quotes, escaped as every repr of the area shows a text.
std::string quoted(std::string_view text);

// The entries of a dict argument as engine values: `o` must be a dict
// (TypeError naming `param` otherwise); a key that is not a str raises
// TypeError "dict keys must be strings", a value with no engine form the
// conversion's own error, both without a note.
bool arg_attribute_map(PyObject* o, const char* param, core::ValueMap& out);

}  // namespace quorvel::python::enterprise_bindings
