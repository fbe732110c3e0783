// The pending Python exception taken apart for assertions: its type name, its
// str() and its notes (str() of __notes__, empty when it has none). Taking it
// clears it. Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"

namespace quorvel::python::testing {

struct PendingError {
  std::string type;
  std::string text;
  std::string notes;
};

inline PendingError take_pending_error() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  frame::Ref t = frame::Ref::steal(type), v = frame::Ref::steal(value), b = frame::Ref::steal(tb);
  PendingError r;
  if (!v) return r;
  r.type = reinterpret_cast<PyTypeObject*>(t.get())->tp_name;
  frame::Ref s = frame::Ref::steal(PyObject_Str(v.get()));
  r.text = s ? PyUnicode_AsUTF8(s.get()) : "<str failed>";
  frame::Ref notes = frame::Ref::steal(PyObject_GetAttrString(v.get(), "__notes__"));
  if (!notes) {
    PyErr_Clear();
  } else {
    frame::Ref joined = frame::Ref::steal(PyObject_Str(notes.get()));
    r.notes = joined ? PyUnicode_AsUTF8(joined.get()) : "";
  }
  return r;
}

}  // namespace quorvel::python::testing
