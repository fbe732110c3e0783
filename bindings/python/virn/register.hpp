// The governance area: register_virn adds its classes and its one module
// function in one fixed order, the catalogue of register.cpp; the entries
// whose classes are not built yet are commented rows there, kept at their
// place.
//
// Returns false with the Python error set at the first failure; what was
// added before it stays.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_virn(PyObject* module);

}  // namespace quorvel::python
