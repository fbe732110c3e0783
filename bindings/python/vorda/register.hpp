// The service platform's registration.
// module.cpp calls it at its fixed place in the module's order; it returns
// false with the Python error set at the first failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds the platform's classes, then its exception classes, in the order of
// the table in register.cpp.
bool register_vorda(PyObject* module);
// Adds VordaAsgiEngine.
bool register_vorda_asgi(PyObject* module);
// Adds UploadFile, then Multipart.
bool register_vorda_extract(PyObject* module);

}  // namespace quorvel::python
