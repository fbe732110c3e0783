// The trust protocol's area: register_ovex adds its classes, functions and
// exception family to the module in one fixed order, eight groups long
// (register.cpp's table); the groups whose classes are not built yet are
// empty rows there.
//
// Returns false with the Python error set at the first failure; what was
// added before it stays.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_ovex(PyObject* module);

}  // namespace quorvel::python
