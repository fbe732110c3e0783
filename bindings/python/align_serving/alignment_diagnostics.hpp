// AlignmentDiagnostics and the canonical payload functions of the
// adapter-serving area.
#pragma once

#include <Python.h>

namespace quorvel::python::align_serving {

bool add_alignment_diagnostics(PyObject* module);
bool add_payload_functions(PyObject* module);

}  // namespace quorvel::python::align_serving
