// The orchestration classes' registration, a row of register_tamrix: adds
// WorkerAgent, SupervisorAgent, MultiAgentOrchestrator, EnsembleAgent,
// MapReduceAgent, RetryPolicy, AgentExecutor and RoutingStrategy in that
// order. False with the Python error set at the first failure, adding
// nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python::tamrix_area {

bool register_orchestration_classes(PyObject* module);

}  // namespace quorvel::python::tamrix_area
