// The JSON texts the governance classes hand out around a constraint
// envelope, all written by the trust records' one writer (the member walk of
// ovex/records/record_fields.hpp), so every envelope reads the same
// wherever it comes from:
//
//   envelope_text(env)              the single-line envelope (envelope_json,
//                                   intersect, virn_intersect_envelopes)
//   envelope_text(env, Indented)    the same members and values, indented
//   role_envelope_text(record)      {"role_address":{"segments":[...]},"envelope":{...},
//                                    "set_by":...,"version":1,"created_at":"...Z",
//                                    "modified_at":"...Z","allow_bridge":false}
//   task_envelope_text(record)      task_id, role_address, envelope, expires_at, created_by
//   effective_snapshot_text(snap)   {"envelope":{...},"chain":["D1-R1",...],
//                                    "version_hash":"<64 hex digits>","computed_at":"...Z"}
//
// Value forms: times RFC 3339 ending in "Z" with 3, 6 or 9 fraction digits
// only when needed; floats in their shortest form (60.0, 0.00001, 1e+16,
// 1e-6; a non-finite one as null); strings escaped as JSON needs and
// nothing more (U+007F, "/" and non-ASCII stay raw).
//
// A writer failure (only a text that is not UTF-8 can cause one) raises
// ValueError with the writer's message. Needs the interpreter lock; nullptr
// means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>

#include "governance/engine/governance_engine.hpp"
#include "ovex/records/record_fields.hpp"

namespace quorvel::python::virn {

namespace gov = quorvel::governance;

PyObject* envelope_text(const gov::ConstraintEnvelope& envelope,
                        ovex::records::TextLayout layout = ovex::records::TextLayout::Compact);
PyObject* role_envelope_text(const gov::RoleEnvelope& record);
PyObject* task_envelope_text(const gov::TaskEnvelope& record);
PyObject* effective_snapshot_text(const gov::EffectiveEnvelopeSnapshot& snapshot);

// What a refused envelope text says: the reader's own message ("<reason> at
// line L column C") without the serialization kind's prefix; any other
// error's display text.
std::string envelope_reader_text(const ovex::OvexError& error);

}  // namespace quorvel::python::virn
