// SqlxTaskQueue, the Python class of one worker of the SQL task queue; its
// calls run on the task-queue runtime (bridge/process_runtimes.hpp).
//
// Every function that takes or returns PyObject* needs the interpreter lock
// and, on failure, returns false with the Python error set.
#pragma once

#include <Python.h>

namespace quorvel::python::task_queue {

bool add_sqlx_task_queue_class(PyObject* module);

}  // namespace quorvel::python::task_queue
