// The durability area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds SqliteCheckpointStore, PostgresCheckpointStore, PostgresExecutionStore
// and PostgresDlq, in this order.
bool register_durability(PyObject* module);

}  // namespace quorvel::python
