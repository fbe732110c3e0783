// The delegation group of _quorvel: the spine value wrappers, the
// operations group's classes, exceptions and functions, and the
// conformance group, added in one fixed order (the order of __all__).
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_delegate(PyObject* module);

}  // namespace quorvel::python
