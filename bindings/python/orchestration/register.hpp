// The orchestration area's registration: the Orch classes of governed
// multi-agent orchestration, in their fixed order, each added to the module
// and its __all__. Returns false with the Python error set at the first
// failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_orchestration(PyObject* module);

}  // namespace quorvel::python
