// The training diagnostics area: DLDiagnostics (module
// "quorvel.ml.dl_diagnostics").
//
// Returns false with the Python error set on failure.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_dl_diagnostics(PyObject* module);

}  // namespace quorvel::python
