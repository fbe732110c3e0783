// VirnGovernedAgent and VirnRecorder: the agent-side gate of the governance
// stack and the audit pipeline it records through (virn/agent/).
//
//   recorder = VirnRecorder.file_backed(engine, "/var/lib/app/audit")
//   agent = VirnGovernedAgent.with_recorder(recorder, "D1-R1", "supervised")
//   agent.register_tool("send_email", 0.02)
//   agent.check_tool("send_email")     # a VirnGovernanceVerdict, audited first
//
// An agent holds its own engine handle (the engine object's shared state)
// and a context frozen until refresh_context, which alone takes the object
// exclusively. A recorder's parts are shared with every agent made from it.
// The durable recorder has no zone-4 store, so a "delegated" agent on it
// has every decision refused. Its files are created 0600 without following
// a symbolic link, its directory 0700 (virn/agent/decision_recorder.hpp).
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <memory>

#include "virn/agent/governed_agent.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {

struct VirnRecorderClass {
  using Value = std::shared_ptr<quorvel::virn::DecisionRecorder>;
  static constexpr const char* kName = "VirnRecorder";
  static frame::ClassSpec spec();
};
using PyVirnRecorder = frame::Class<VirnRecorderClass>;

struct VirnGovernedAgentClass {
  using Value = std::unique_ptr<quorvel::virn::GovernedAgent>;
  static constexpr const char* kName = "VirnGovernedAgent";
  static frame::ClassSpec spec();
};
using PyVirnGovernedAgent = frame::Class<VirnGovernedAgentClass>;

// Adds VirnTieredAuditDispatcher (dispatcher_class.cpp).
bool add_tiered_audit_dispatcher(PyObject* module);

}  // namespace quorvel::python::virn
