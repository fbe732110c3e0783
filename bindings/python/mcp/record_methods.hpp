// The method bodies every MCP record class shares, so each class states only
// its signature rows and what is particular to it:
//
//   reading<Py, &kSig, &body>   a method without arguments: the frame's
//                               prologue, then body(value) under the
//                               object's shared borrow
//   from_json<Py, &kSig, &read> static: the record read from `json_str` by
//                               the MCP core's reader into a new instance,
//                               or ValueError "deserialization failed: ..."
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string_view>
#include <utility>

#include "frame/method_call.hpp"
#include "mcp/json_payload.hpp"

namespace quorvel::python::mcp_area {

template <class Py, const frame::Signature* Sig, PyObject* (*Body)(const typename Py::Value&)>
PyObject* reading(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(*Sig, self, args, nargs, kwnames)) return nullptr;
  return Body(call.value());
}

template <class Py, const frame::Signature* Sig, auto Read>
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(*Sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = Read(text);
  if (!read) return raise_deserialization_failed(read.error());
  return Py::create(std::move(*read));
}

// The one parameter of every from_json.
inline constexpr frame::Param kJsonStrParam[] = {{"json_str"}};

}  // namespace quorvel::python::mcp_area
