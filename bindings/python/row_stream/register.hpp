// The row stream area's registration: the RowStream class, at its fixed
// place in the module's order (module.cpp).
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds RowStream.
bool register_row_stream(PyObject* module);

}  // namespace quorvel::python
