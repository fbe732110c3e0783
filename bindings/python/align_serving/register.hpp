// The adapter-serving area: the serving classes and, in their place among
// them, AlignmentDiagnostics and the two canonical payload functions
// (module "quorvel.align").
//
// Returns false with the Python error set on failure.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_align_serving(PyObject* module);

}  // namespace quorvel::python
