// The rows of VirnGovernanceEngine's method table, by the file that holds
// them; engine_class.cpp joins them into the type's one table.
#pragma once

#include <Python.h>

#include <span>

namespace quorvel::python::virn {

// Decisions, the context and vacancy designations (engine_decisions.cpp).
std::span<const PyMethodDef> engine_decision_methods();
// Envelope queries and administration, clearances, held-action decisions
// (engine_envelopes.cpp).
std::span<const PyMethodDef> engine_envelope_methods();
// The audit-anchor chain and the per-level action verdicts (engine_anchors.cpp).
std::span<const PyMethodDef> engine_anchor_methods();

}  // namespace quorvel::python::virn
