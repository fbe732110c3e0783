// The layer-3 area's registrations: its classes and, in a later place of the
// module's order, the envelope split functions that take them.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds, in the layer-3 order: PlanGradient, DimensionGradient, CostEntry,
// BudgetRemaining, DimensionUsage, ReclaimResult, EnvelopeTracker,
// AllocationRequest, EnvelopeVerdict, ScopeProjection, ContextScope,
// MergeResult, Priority, EscalationSeverity, ResourceSnapshot,
// MessageEnvelope, AgentSpec, AgentInstance, Plan, PlanNode, PlanEdge,
// PlanNodeOutput, GradientClassification, PlanEvent,
// SuspensionReason, SuspensionRecord, AgentState, PlanState.
bool register_l3(PyObject* module);
// Adds split_envelope and validate_split (envelope_split.cpp).
bool add_envelope_split_functions(PyObject* module);

}  // namespace quorvel::python
