// The conformance vectors of the Delegate protocol on the Python side
// (delegate/conformance.hpp holds the records, their checks and the four
// built-in vectors):
//
//   DelegateConformanceVector              one vector; no constructor
//     from_dict(obj) / from_json(s)        static: the wire form read and validated
//     to_dict() / to_json()                the canonical text, or json.loads of it
//     id, spec_anchor, given, behaviour, expected   read-only str attributes
//   delegate_spec_vectors()                a new list of new vectors, the built-in set
//   delegate_conformance_vectors_json()    "[" + ",".join(v.to_json() ...) + "]"
//   delegate_validate_vector_set(vectors)  None, or the first empty field / repeated id
//
// Every refusal is DelegateConformanceError (a ValueError, outside the
// DelegateError family): reading says "invalid DelegateConformanceVector
// dict: <why>" or "... json: <why>" with the reader's text and position;
// the set functions give the conformance error's own text. A str given as
// `vectors` is the sequence converter's TypeError "Can't extract `str` to
// `Vec`". Since a vector is validated whenever it is made, every instance
// holds a parsed anchor and three non-blank texts, and never changes.
//
// Everything here needs the interpreter lock and never releases it.
#pragma once

#include <Python.h>

#include "delegate/conformance.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct ConformanceVectorDef {
  using Value = delegate::DelegateConformanceVector;
  static constexpr const char* kName = "DelegateConformanceVector";
  static frame::ClassSpec spec();
};
using DelegateConformanceVectorClass = frame::Class<ConformanceVectorDef>;

// The three module functions, each added under its own name.
bool add_delegate_spec_vectors(PyObject* module);
bool add_delegate_validate_vector_set(PyObject* module);
bool add_delegate_conformance_vectors_json(PyObject* module);

}  // namespace quorvel::python
