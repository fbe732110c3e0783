// What the area's enumeration classes share: a static constructor per
// variant that takes no arguments, and the slots of a class whose value is
// one variant.
//
//   constexpr frame::Signature kPublicSig{"DataClassification.public()", {}, 0};
//   frame::static_method<&variant_constructor<PyDataClassification, Level::Public, kPublicSig>>(
//       "public", kPublicSig, "Public -- ...");
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::zantoria_area {

// A static method giving a new object of Py holding V; any argument is
// refused as Sig's parameter list (none) refuses it.
template <class Py, auto V, const frame::Signature& Sig>
PyObject* variant_constructor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return Py::create(V);
}

// A static method giving a new object of Py holding Make(n), `n` the one
// parameter of Sig: an int from 0 to 2^32 - 1 (arg_u32's errors).
template <class Py, auto Make, const frame::Signature& Sig>
PyObject* counted_constructor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint32_t n = 0;
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_u32(a[0], "n", n)) return nullptr;
  return Py::create(Make(n));
}

// `prefix` + Name(value): the repr of "DataClassification.PII" and, with an
// empty prefix, the str "PII".
template <class Py, std::string_view (*Name)(typename Py::Value) noexcept, const char* Prefix>
PyObject* variant_text(PyObject* self) {
  return frame::read_shared<Py>(self, [](typename Py::Value v) {
    std::string text(Prefix);
    text += Name(v);
    return frame::str(text);
  });
}

}  // namespace quorvel::python::zantoria_area
