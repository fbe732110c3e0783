// The Python class ConstraintEnvelope: one constraint envelope, built field
// by field from Python, read back, compared, intersected and converted from
// and to JSON. Every binding that takes or gives an envelope (the envelope
// split, trust projects, enforcers, layer-3 agents) goes through this class
// and its extractor. Argument errors keep the conversion's own exception
// and carry the note "while processing '<name>'"; a JSON text that is not
// an envelope is ValueError with the reader's message.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"

namespace quorvel::python {

struct ConstraintEnvelopeClass {
  using Value = tamrix::ConstraintEnvelope;
  static constexpr const char* kName = "ConstraintEnvelope";
  static frame::ClassSpec spec();
};
using PyConstraintEnvelope = frame::Class<ConstraintEnvelopeClass>;

// The object as a ConstraintEnvelope (a subclass passes), not borrowed;
// otherwise TypeError "'<t>' object is not an instance of
// 'ConstraintEnvelope'" without a note, which the caller adds.
PyConstraintEnvelope::Obj* extract_constraint_envelope(PyObject* o);

// A copy of the envelope argument `o`, taken under its shared borrow, for
// a caller that keeps the envelope past the call. False with the TypeError
// or "Already mutably borrowed" set, with the note naming `param`.
bool copy_constraint_envelope(PyObject* o, const char* param, tamrix::ConstraintEnvelope& out);

}  // namespace quorvel::python
