// What the enterprise classes share beyond the frame: the quoted form of
// their reprs and messages, the reading of attribute dicts and the writing
// of result dicts.
//
// Needs the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "core/value/value.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

// `text` in double quotes, escaped as every repr of the area shows a text.
std::string quoted(std::string_view text);

// The entries of a dict argument as engine values: `o` must be a dict
// (TypeError naming `param` otherwise); a key that is not a str raises
// TypeError "dict keys must be strings", a value with no engine form the
// conversion's own error, both without a note.
bool arg_attribute_map(PyObject* o, const char* param, core::ValueMap& out);

// A new dict filled entry by entry in the order set (the order the area's
// dicts show their keys in); `value` is a new reference or nullptr, and the
// first failure sticks: done() is then nullptr with the error set.
class DictWriter {
 public:
  DictWriter();
  DictWriter& set(const char* key, PyObject* value);
  PyObject* done() { return ok_ ? dict_.release() : nullptr; }

 private:
  frame::Ref dict_;
  bool ok_ = false;
};

}  // namespace quorvel::python::enterprise_bindings
