// The data methods of ZantoriaExpressSync, as entries for the class's
// method table (express_sync_class.cpp): register_model, the record, query,
// bulk and grouped methods, and execute_raw_blocking.
//
// Their arguments are converted by the same routines as ZantoriaExpress's
// (typed extractions first, then ids and dict contents), so a caller gets
// the same answer from both; errors are raised under the method's name
// ("create failed: ..."), except register_model ("model registration
// failed: ...", "auto-migrate create table failed: ...") and
// execute_raw_blocking ("SQL execution failed (blocking): ...", whatever
// the error's kind).
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <span>

#include "frame/frame.hpp"

namespace quorvel::python {

PyObject* sync_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_execute_raw_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Their docstrings and Signatures; the table writes the text signature from the Signature.
extern const char kSyncRegisterModelDoc[];
extern const frame::Signature kSyncRegisterModelSig;
extern const char kSyncExecuteRawBlockingDoc[];
extern const frame::Signature kSyncExecuteRawBlockingSig;

// The entries of create, read, update, delete, restore, upsert, list,
// count, bulk_create, count_by, sum_by and aggregate in the class's method
// table, in that order: rows of the express parameters (express_params.hpp)
// over the express operations (express_operations.hpp).
std::span<const PyMethodDef> sync_data_methods();

}  // namespace quorvel::python
