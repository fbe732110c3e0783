// The Python class WorkerAgent: a named worker of the orchestration layer
// (tamrix/orchestration/worker_agent.hpp) made from a Python callable
// (input: str) -> str, with a capability description, a status and a
// progress. The object holds the shared handle to the core worker; every
// supervisor, ensemble and executor given the worker shares that record,
// so the status and progress their runs set show through the object.
//
// Construction checks the name, then the description (sanitised), then
// the governance pair, raising ValueError "invalid worker: ..." or the
// pair's errors. run drives one worker run (orchestration_calls.hpp) and
// raises RuntimeError "worker run failed: <agent error>".
//
// Thread safety: every member takes a shared borrow only, so runs may
// overlap and a running callable may read or report progress.
#pragma once

#include <Python.h>

#include "tamrix/area_class.hpp"
#include "tamrix/orchestration/routing.hpp"
#include "tamrix/orchestration/worker_agent.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(WorkerAgent, tamrix::orchestration::WorkerHandle);

// The shared "worker" argument of add_worker, add_member and
// execute_single: a WorkerAgent (TypeError naming "worker" otherwise),
// borrowed shared until `holder` goes ("Already mutably borrowed"); `out`
// gets a clone of its handle. Needs the lock.
bool worker_arg(PyObject* o, frame::SharedBorrow& holder, tamrix::orchestration::WorkerHandle& out);

}  // namespace quorvel::python::tamrix_area
