// What the provenance functions share: the database arguments (a
// ZantoriaExpress named `express`, a Zantoria named `zt`), text arguments
// taken as they are (no trimming, no emptiness test: the store decides),
// and the raising of a failure as "<prefix><error text>".
//
// The core operation itself runs through the database objects' one call
// frame (run_express / run_zantoria): on the object's runtime with the
// interpreter lock released.
//
// Everything here needs the interpreter lock; false / nullptr means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "frame/frame.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python::rag_provenance {

// The `express` argument, held shared until `holder` goes.
inline ExpressState* arg_express(PyObject* o, frame::SharedBorrow& holder) {
  auto* obj = PyZantoriaExpress::extract(o, "express", holder);
  return obj == nullptr ? nullptr : &obj->value;
}

// An instance of Py (class name `name`) held exclusively until `holder`
// goes: TypeError when it is not one, "Already borrowed" while anything
// else holds it, each with the note for `param`.
template <class Py>
typename Py::Value* arg_exclusive(PyObject* o, const char* name, const char* param, frame::ExclusiveBorrow& holder) {
  if (!Py::check(o)) {
    frame::raise_not_instance(o, name, param);
    return nullptr;
  }
  if (!holder.take(Py::of(o)->borrow)) {
    frame::add_param_note(param);
    return nullptr;
  }
  return &Py::of(o)->value;
}

// A str argument copied as it stands.
inline bool arg_text(PyObject* o, const char* param, std::string& out) {
  std::string_view v;
  if (!frame::arg_str(o, param, v)) return false;
  out.assign(v);
  return true;
}

// Sets `dict[key]` to `value`, a new reference it takes over (nullptr: the
// error of making it is already set).
inline bool set_new(PyObject* dict, const char* key, PyObject* value) {
  frame::Ref v = frame::Ref::steal(value);
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

// Raises `type` with `prefix` + `text`; bytes that are not UTF-8 read as
// U+FFFD, so a driver's latin1 message does not turn into a decode error.
// Returns nullptr.
PyObject* raise_failed(PyObject* type, std::string_view prefix, std::string_view text);

}  // namespace quorvel::python::rag_provenance
