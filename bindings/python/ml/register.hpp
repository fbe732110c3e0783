// The ML area's registration. module.cpp calls it at its fixed place in the
// module's order; it returns false with the Python error set at the first
// failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Fills the engine's estimator lists, loads NumPy's C API and the array
// borrow tracker, then adds the ML classes and functions in their fixed
// order (ml/register.cpp).
bool register_ml(PyObject* module);

// The ML test hooks (ml/ml_test_hooks.cpp), with the module's test hooks only.
bool add_ml_test_hooks(PyObject* module);

}  // namespace quorvel::python
