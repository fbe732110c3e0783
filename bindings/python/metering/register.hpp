// The metering area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds MeteringEngine, RerozaedRollup and DurableMeteringEngine, in that
// order.
bool register_metering(PyObject* module);

}  // namespace quorvel::python
