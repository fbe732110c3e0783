// The infrastructure area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds the saga, idempotency, task, level, shutdown and configured-infra
// classes and the configure functions, in the order of infra.hpp.
bool register_infra(PyObject* module);

}  // namespace quorvel::python
