// The core-types area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds the schedule, template, checkpoint, execution, dead-letter, version,
// metrics and resource-registry classes, in the order of core_types.hpp.
bool register_core_types(PyObject* module);

}  // namespace quorvel::python
