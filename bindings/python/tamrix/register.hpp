// The agent framework's registration: its own classes, then the other
// agent-framework areas each in its fixed place, then its exceptions, which
// fixes their order in the module's __all__.
// module.cpp calls it at its fixed place in the module's order; it returns
// false with the Python error set at the first failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_tamrix(PyObject* module);

}  // namespace quorvel::python
