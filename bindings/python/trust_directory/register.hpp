// The trust-directory area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds the trust-directory classes in their fixed order, then the area's
// module functions; every name is appended to __all__.
bool register_trust_directory(PyObject* module);

}  // namespace quorvel::python
