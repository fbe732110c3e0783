// The database area's registration.
// module.cpp calls register_zantoria at its fixed place in the module's
// order; it returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds the database framework's classes, then its module functions, then
// TenantRequiredError and RowClassificationRequiredError, in the one order
// of the table in register.cpp.
bool register_zantoria(PyObject* module);

}  // namespace quorvel::python
