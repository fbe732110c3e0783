// The Runtime classes' registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds Runtime, RuntimeConfig and ExecuteOpts.
bool register_runtime_classes(PyObject* module);
// Adds SoftTimeLimitExceeded.
bool register_runtime_exceptions(PyObject* module);

}  // namespace quorvel::python
