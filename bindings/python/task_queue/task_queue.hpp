// SqlxTaskQueue, the Python class of one worker of the SQL task queue, and
// the process-wide runtime its calls run on.
//
// Every function that takes or returns PyObject* needs the interpreter lock
// and, on failure, returns false with the Python error set.
#pragma once

#include <Python.h>

#include <string>

#include "common/result.hpp"
#include "runtime/async_runtime.hpp"

namespace quorvel::python::task_queue {

// The one runtime of every SqlxTaskQueue object: two workers, made on first
// use, kept until the process ends. Err: "failed to create the shared
// task-queue async runtime: <system error>"; a later call tries again.
// Needs no interpreter lock.
Result<AsyncRuntime*, std::string> shared_task_queue_runtime();

bool add_sqlx_task_queue_class(PyObject* module);

}  // namespace quorvel::python::task_queue
