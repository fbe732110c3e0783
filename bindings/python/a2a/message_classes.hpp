// The Python classes A2APart, A2AMessage and A2AArtifact: immutable wrappers
// of one agent-to-agent record each, built from Python values (validated
// for a message or an artifact), read from wire-shaped dicts (from_dict)
// and written back to them (to_dict). Properties hand out fresh copies.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "a2a/records.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct A2APartClass {
  using Value = a2a::Part;
  static constexpr const char* kName = "A2APart";
  static frame::ClassSpec spec();
};
using PyA2APart = frame::Class<A2APartClass>;

struct A2AMessageClass {
  using Value = a2a::Message;
  static constexpr const char* kName = "A2AMessage";
  static frame::ClassSpec spec();
};
using PyA2AMessage = frame::Class<A2AMessageClass>;

struct A2AArtifactClass {
  using Value = a2a::Artifact;
  static constexpr const char* kName = "A2AArtifact";
  static frame::ClassSpec spec();
};
using PyA2AArtifact = frame::Class<A2AArtifactClass>;

// A new list holding a new instance per record, in order.
PyObject* part_list(const std::vector<a2a::Part>& parts);
template <class Py>
PyObject* instance_list(const std::vector<typename Py::Value>& records) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyObject* item = Py::create(records[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// "\"a\\\"b\"": a string as reprs show it.
PyObject* quoted_repr(std::string_view prefix, std::string_view text, std::string_view suffix);

}  // namespace quorvel::python
