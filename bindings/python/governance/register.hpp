// The governance area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds is_governance_required, set_governance_required and
// clear_governance_required_override, in this order.
bool add_governance_functions(PyObject* module);

}  // namespace quorvel::python
