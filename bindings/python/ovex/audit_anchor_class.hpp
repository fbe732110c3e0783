// AuditAnchor: one canonical audit anchor of the governance chain, the
// entry every implementation of the chain shares byte for byte.
//
//   a = AuditAnchor.from_json(text)   # the hash kept as given, not checked
//   a.verify_hash()                   # True, or ValueError (never False)
//   a.to_json(); a.metadata_json()    # whitespace-free, non-ASCII raw
//   repr(a)  # "AuditAnchor(seq=7, action='run', hash='01234567…')"
//
// No constructor: anchors come from from_json and from the governance
// engine, which creates them with PyAuditAnchor::create(entry) and reads
// them back with PyAuditAnchor::extract. Immutable once made; every member
// holds the interpreter lock and a shared borrow.
//
// Errors: "invalid AuditAnchor JSON: <reader's reason at line L column C>",
// "AuditAnchor canonical-input shape rejected: vector <anchor_id>: metadata
// must be null or a JSON object, found <kind>", "AuditAnchor hash mismatch
// for anchor_id=<id> sequence=<n> — stored hash does not match
// sha256(canonical_input(input))", all ValueError.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "governance/decision/audit_anchor_chain.hpp"

namespace quorvel::python {

struct AuditAnchorClass {
  using Value = governance::CanonicalAnchorEntry;
  static constexpr const char* kName = "AuditAnchor";
  static frame::ClassSpec spec();
};
using PyAuditAnchor = frame::Class<AuditAnchorClass>;

// The module's own row, just before the trust area: adds AuditAnchor.
bool register_audit_anchor(PyObject* module);

}  // namespace quorvel::python
