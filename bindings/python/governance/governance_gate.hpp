// The governance gate as constructors of egress-capable classes call it:
// LlmClient, Agent, LlmAgentBuilder, TaodRunner, DelegateEngine,
// OrchPlanMonitor and OrchGovernedSupervisor.run use enforce_governance_gate
// with their display name; LlmClient.from_env and from_deployment use the
// client gate; GovernedDistiller its own. The decision is
// common::governance_gate; a refusal is raised here as ValueError.
//
// Needs the interpreter lock; false means ValueError is set.
#pragma once

#include <Python.h>

#include <string_view>

#include "common/governance_gate.hpp"

namespace quorvel::python {

// The `ungoverned` keyword as a gate reads it: not passed (nullptr) or None
// gives nullopt, otherwise it must be a bool (TypeError naming `param`).
bool arg_ungoverned(PyObject* o, const char* param, common::UngovernedChoice& out);

bool enforce_governance_gate(common::UngovernedChoice ungoverned, bool exempt, bool also_exempt,
                             std::string_view constructor);
bool enforce_governance_gate_for_client(common::UngovernedChoice ungoverned);
bool enforce_governance_gate_for_distiller(common::UngovernedChoice ungoverned);

}  // namespace quorvel::python
