// The row stream area's registration: the RowStream class, at its fixed
// place in the module's order (module.cpp).
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds RowStream, and the private module function _row_stream_fetches (the
// number of batch fetches every RowStream of the process has sent to a
// database, for tests that count round trips).
bool register_row_stream(PyObject* module);

}  // namespace quorvel::python
