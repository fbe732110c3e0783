// The adapter-serving area (module "quorvel.align"): the sixteen serving
// classes (serving_classes.hpp) in their order, then AlignmentDiagnostics,
// the two canonical payload functions and align_backend_available.
//
// Returns false with the Python error set on failure.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_align_serving(PyObject* module);

}  // namespace quorvel::python
