// The agents' trust vocabulary as Python value classes:
//
//   TrustLevel    five levels, untrusted (0) to full (4)
//   OvexPosture   the trust protocol's five posture names, one per level
//   Capability    ten permissions, each with the lowest level granting it;
//                 hashed the same in every process
//   TrustPosture  a level with what it grants: capabilities, flags, limits
//
// The three enumerations have no constructor (static constructors only),
// compare equal only to their own class with the same code, and have no
// ordering; TrustLevel and OvexPosture are unhashable. None can be
// subclassed. Instances never change, so they may be shared between
// threads. Every function needs the interpreter lock; nullptr/false means a
// Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "ovex/records/trust_records.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(TrustLevel, ovex::records::TrustLevel);
QV_AREA_CLASS(OvexPosture, ovex::records::PostureLevel);
QV_AREA_CLASS(Capability, ovex::records::Capability);
QV_AREA_CLASS(TrustPosture, ovex::records::TrustPosture);

// A `TrustLevel` argument, read under a shared borrow for the moment of the
// read: its level. Anything else raises TypeError naming `param`.
bool arg_trust_level(PyObject* o, const char* param, ovex::records::TrustLevel& out);

// The static constructor of an enumeration's variant V: no arguments, a new
// instance of class Py.
template <class Py, auto V, const frame::Signature& Sig>
PyObject* variant_constructor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return Py::create(V);
}

}  // namespace quorvel::python::tamrix_area
