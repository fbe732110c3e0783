// The enterprise area: register_enterprise adds its classes and functions
// to the module in one fixed order (register.cpp's table, 28 entries); the
// entries whose classes are not built yet are commented rows there.
//
// Every class is final, of base object, with no __dict__ and no weak
// references (frame::Class). Argument errors are the frame's: "'<type>'
// object is not an instance of '<Class>'" with the note "while processing
// '<param>'". Reprs write texts in the quoted form of frame/debug_render.
//
// Returns false with the Python error set at the first failure; what was
// added before it stays.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_enterprise(PyObject* module);

}  // namespace quorvel::python
