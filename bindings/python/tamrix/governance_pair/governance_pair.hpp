// The (governance, role_address) pair of the agent framework's egress-capable
// constructors (LlmClient, Agent, ToolExecutor): both or neither. Both make a
// fail-closed GovernanceInterceptor over the engine of the
// VirnGovernanceEngine, for the address with its white space trimmed; the
// interceptor shares the engine's state, so it stays valid after the
// argument's borrow ends.
//
// Needs the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "governance/engine/governance_engine.hpp"
#include "tamrix/executor/outbound_effect.hpp"

namespace quorvel::python::tamrix_area {

// The label the construction gate names for LlmClient and Agent.
inline constexpr std::string_view kClientGateLabel = "LlmClient(...) or Agent(...)";

// The converted arguments, before the pair is checked.
struct GovernancePairArgs {
  std::optional<governance::GovernanceEngine> engine;
  std::optional<std::string> role_address;
};

// Converts `governance` (None or a VirnGovernanceEngine) and `role_address`
// (None or a str), each conversion error naming its parameter.
bool convert_governance_args(PyObject* governance, PyObject* role_address, GovernancePairArgs& out);

// Neither given: no interceptor. One alone: ValueError "governance and
// role_address must be provided together (or both omitted)"; an address
// blank after trimming: ValueError "role_address must be a non-empty D/T/R
// address when governance is provided".
bool interceptor_from_pair(const GovernancePairArgs& args, tamrix::executor::InterceptorHandle& out);

}  // namespace quorvel::python::tamrix_area
