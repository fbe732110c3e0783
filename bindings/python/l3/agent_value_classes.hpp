// The layer-3 agent value classes: AgentState, Priority,
// EscalationSeverity, ResourceSnapshot, MessageEnvelope, PlanNodeOutput,
// AgentSpec and AgentInstance. Each object owns one record; only
// MessageEnvelope (with_correlation_id, with_ttl_secs) and AgentInstance
// (transition_to, set_parent) change after creation, under the exclusive
// borrow.
// JSON readers raise ValueError with the reader's message ("... at line L
// column C"); a bad UUID argument ValueError "invalid UUID: <why>".
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/l3/agent_instance.hpp"
#include "tamrix/l3/agent_spec.hpp"
#include "tamrix/l3/agent_state.hpp"
#include "tamrix/l3/message_envelope.hpp"
#include "tamrix/l3/plan.hpp"

namespace quorvel::python {

struct AgentStateClass {
  using Value = tamrix::l3::AgentState;
  static constexpr const char* kName = "AgentState";
  static frame::ClassSpec spec();
};
using PyAgentState = frame::Class<AgentStateClass>;

// An argument that must be an AgentState (or a subclass), borrowed shared
// until `holder` goes (a borrow already in it is given back first).
// TypeError "'<t>' object is not an instance of 'AgentState'" or
// RuntimeError "Already mutably borrowed", each with the note naming
// `param`.
const tamrix::l3::AgentState* extract_agent_state(PyObject* o, frame::SharedBorrow& holder, const char* param);

struct PriorityClass {
  using Value = tamrix::Priority;
  static constexpr const char* kName = "Priority";
  static frame::ClassSpec spec();
};
using PyPriority = frame::Class<PriorityClass>;

struct EscalationSeverityClass {
  using Value = tamrix::EscalationSeverity;
  static constexpr const char* kName = "EscalationSeverity";
  static frame::ClassSpec spec();
};
using PyEscalationSeverity = frame::Class<EscalationSeverityClass>;

struct ResourceSnapshotClass {
  using Value = tamrix::ResourceSnapshot;
  static constexpr const char* kName = "ResourceSnapshot";
  static frame::ClassSpec spec();
};
using PyResourceSnapshot = frame::Class<ResourceSnapshotClass>;

struct MessageEnvelopeClass {
  using Value = tamrix::MessageEnvelope;
  static constexpr const char* kName = "MessageEnvelope";
  static frame::ClassSpec spec();
};
using PyMessageEnvelope = frame::Class<MessageEnvelopeClass>;

struct PlanNodeOutputClass {
  using Value = tamrix::l3::PlanNodeOutput;
  static constexpr const char* kName = "PlanNodeOutput";
  static frame::ClassSpec spec();
};
using PyPlanNodeOutput = frame::Class<PlanNodeOutputClass>;

// An argument that must be a PlanNodeOutput (or a subclass), borrowed as
// extract_agent_state borrows.
const tamrix::l3::PlanNodeOutput* extract_plan_node_output_arg(PyObject* o, frame::SharedBorrow& holder,
                                                               const char* param);

struct AgentSpecClass {
  using Value = tamrix::l3::AgentSpec;
  static constexpr const char* kName = "AgentSpec";
  static frame::ClassSpec spec();
};
using PyAgentSpec = frame::Class<AgentSpecClass>;

struct AgentInstanceClass {
  using Value = tamrix::l3::AgentInstance;
  static constexpr const char* kName = "AgentInstance";
  static frame::ClassSpec spec();
};
using PyAgentInstance = frame::Class<AgentInstanceClass>;

}  // namespace quorvel::python
