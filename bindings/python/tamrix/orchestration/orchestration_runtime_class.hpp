// The Python class OrchestrationRuntime: agents registered by name, run on
// one input under a strategy by the framework's orchestration runtime
// (tamrix/orchestration/orchestration_runtime.hpp).
//
//   OrchestrationRuntime()
//   strategy_name, agent_count (read-only)
//   max_iterations, max_agent_calls, fail_fast, timeout_secs (write-only;
//       the value is converted first, then the object taken exclusively:
//       RuntimeError "Already borrowed" while a run is open)
//   set_strategy(strategy, coordinator=None)
//       ValueError 'unknown strategy: "<quoted>"' (case-sensitive),
//       "hierarchical strategy requires a coordinator name"
//   add_agent(name, agent)
//       ValueError "agent name must be non-empty (whitespace-only names
//       rejected)"; registers a copy of the agent bound to its client (a
//       name again keeps its place, with the warning "PyOrchestrationRuntime
//       .add_agent replacing existing agent with same name")
//   run(input)
//       the nine-key dict; RuntimeError "orchestration run failed: <error>"
//
// Each registered copy sits behind an async mutex, so one agent's runs
// never overlap within or across the object's runs; different agents run
// independently. A run waits on the area's runtime with the interpreter
// lock released and owns its registry snapshot; a timeout, a Ctrl-C
// (which cancels it) or a failure ends every agent call still in flight
// before the call returns.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/orchestration/orchestration_runtime.hpp"

namespace quorvel::python::tamrix_area {

struct OrchestrationState {
  tamrix::orchestration::OrchestrationConfig config;
  tamrix::orchestration::OrchestrationStrategy strategy = tamrix::orchestration::OrchestrationStrategy::sequential();
  // Registration order; each entry a participant (an agent copy behind its
  // lock), shared with the runs that use it.
  std::vector<std::pair<std::string, std::shared_ptr<tamrix::BaseAgent>>> agents;
};

QV_AREA_CLASS(OrchestrationRuntime, OrchestrationState);

}  // namespace quorvel::python::tamrix_area
