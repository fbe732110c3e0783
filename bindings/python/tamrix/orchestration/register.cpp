/*
 * Adds the orchestration classes to a Python module by walking one table of name and add function,
 * stopping at the first failure.
 */
#include "tamrix/orchestration/register.hpp"

#include "tamrix/orchestration/executor_classes.hpp"
#include "tamrix/orchestration/fan_out_classes.hpp"
#include "tamrix/orchestration/multi_agent_class.hpp"
#include "tamrix/orchestration/supervisor_classes.hpp"
#include "tamrix/orchestration/worker_class.hpp"

namespace quorvel::python::tamrix_area {

namespace {

struct Row {
  const char* what;
  bool (*add)(PyObject*);  // nullptr: not built yet
};

// Classes are added in table order, so a failing row leaves the earlier ones in the module and the
// later ones out.
constexpr Row kRows[] = {
    {"WorkerAgent", &frame::add_class<WorkerAgentClass>},
    {"SupervisorAgent", &frame::add_class<SupervisorAgentClass>},
    {"MultiAgentOrchestrator", &frame::add_class<MultiAgentOrchestratorClass>},
    {"EnsembleAgent", &frame::add_class<EnsembleAgentClass>},
    {"MapReduceAgent", &frame::add_class<MapReduceAgentClass>},
    {"RetryPolicy", &frame::add_class<RetryPolicyClass>},
    {"AgentExecutor", &frame::add_class<AgentExecutorClass>},
    {"RoutingStrategy", &frame::add_class<RoutingStrategyClass>},
};

}  // namespace

bool register_orchestration_classes(PyObject* module) {
  for (const Row& row : kRows) {
    // A null entry is skipped without an error; only an add function that returns false stops the
    // loop.
    if (row.add != nullptr && !row.add(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python::tamrix_area
