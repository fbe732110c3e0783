// The raw-SQL methods of Zantoria: execute_raw, execute_raw_params_affected
// and execute_lightweight on the object's runtime, execute_raw_blocking and
// execute_lightweight_blocking on the framework's blocking entry points
// (never the object's runtime, so they serve synchronous code running on a
// worker of another runtime). All take (sql, params=None) as the raw-SQL
// bridge reads them (express_raw.hpp) and raise RuntimeError with their
// own prefix. Rows of the class's method table.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python {

PyObject* zantoria_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_execute_raw_params_affected(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames);
PyObject* zantoria_execute_lightweight(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_execute_raw_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_execute_lightweight_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames);

extern const char kZantoriaExecuteRawDoc[];
extern const frame::Signature kZantoriaExecuteRawSig;
extern const char kZantoriaExecuteRawParamsAffectedDoc[];
extern const frame::Signature kZantoriaExecuteRawParamsAffectedSig;
extern const char kZantoriaExecuteLightweightDoc[];
extern const frame::Signature kZantoriaExecuteLightweightSig;
extern const char kZantoriaExecuteRawBlockingDoc[];
extern const frame::Signature kZantoriaExecuteRawBlockingSig;
extern const char kZantoriaExecuteLightweightBlockingDoc[];
extern const frame::Signature kZantoriaExecuteLightweightBlockingSig;

}  // namespace quorvel::python
