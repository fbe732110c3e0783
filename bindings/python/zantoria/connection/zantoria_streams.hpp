// Zantoria.stream(sql, params=None, batch_size=1000) and
// Zantoria.stream_keyset(sql, *, key_column, params=None, batch_size=1000):
// open a RowStream on one pooled connection, on the object's runtime with
// the interpreter lock released. A batch size of 0 means 1000; the key
// column must be a bare identifier, checked before a connection is taken.
// Failures "stream failed: ..." / "stream_keyset failed: ..." through
// zantoria_err_to_py, nothing left open. Rows of the class's method table.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python {

PyObject* zantoria_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_stream_keyset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char kZantoriaStreamDoc[];
extern const frame::Signature kZantoriaStreamSig;
extern const char kZantoriaStreamKeysetDoc[];
extern const frame::Signature kZantoriaStreamKeysetSig;

}  // namespace quorvel::python
