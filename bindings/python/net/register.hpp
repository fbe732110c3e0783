// The network area's registration: for now only the private hook tests use
// to stand a loopback fake in for an outside host.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Sets _set_test_routes on the module, outside __all__.
bool register_net(PyObject* module);

}  // namespace quorvel::python
