// The observability area's registration: the two module functions of the
// process-global metrics registry.
// module.cpp calls it at its fixed place in the module's order; it returns
// false with the Python error set at the first failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds observability_init_global, observability_render_prometheus.
bool register_observability(PyObject* module);

}  // namespace quorvel::python
