// The Python class MultiAgentOrchestrator: named agents made from Python
// callables (input: str) -> str, routes that select them, dependencies that
// order them into levels, one orchestration of an input over them
// (tamrix/orchestration/multi_agent_orchestrator.hpp).
//
//   MultiAgentOrchestrator(governance=None, role_address=None)
//       the pair as every orchestration class checks it (ValueError).
//   add_agent(name, callback, description=None)    a known name keeps its
//       place and gets the new callable.
//   add_route(condition, target_agent)   only "always"; "contains:..." and
//       "regex:..." ValueError "routing condition <quoted> is BLOCKED: ...",
//       anything else ValueError "unknown routing condition: <quoted>; ...".
//   add_custom_route(predicate, target_agent)   the route holds when
//       predicate(input) returns True itself (a raise or any other value:
//       it does not hold).
//   add_dependency(dependent, dependency), set_concurrency_limit(limit)
//       (0 stores 1 with a warning; above 2^61 - 1 stores 2^61 - 1).
//   agent_count, agent_names, repr "MultiAgentOrchestrator(agents=<n>)".
//   orchestrate(input=None, input_text=None) -> dict with final_output,
//       total_iterations, total_tokens, duration_ms (0) and agent_results
//       (name -> agent-result dict, in recording order); RuntimeError
//       "orchestration failed: <agent error>".
//
// A run works on the configuration as it stood when it started: a change
// after that copies the configuration first, so it never reaches a run
// still in flight (one a Ctrl-C left).
//
// Thread safety: orchestrate, the getters and repr take a shared borrow,
// so several threads may orchestrate one object at once; the mutating
// methods the exclusive one ("Already borrowed" while a run is open).
#pragma once

#include <memory>

#include "tamrix/area_class.hpp"
#include "tamrix/orchestration/multi_agent_orchestrator.hpp"

namespace quorvel::python::tamrix_area {

struct MultiAgentState {
  std::shared_ptr<tamrix::orchestration::MultiAgentOrchestrator> orchestrator;
};

QV_AREA_CLASS(MultiAgentOrchestrator, MultiAgentState);

}  // namespace quorvel::python::tamrix_area
