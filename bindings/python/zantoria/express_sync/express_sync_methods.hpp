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

namespace quorvel::python {

PyObject* sync_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_upsert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_bulk_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_count_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_sum_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_aggregate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sync_execute_raw_blocking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Text signature first, as the method table wants it.
extern const char kSyncRegisterModelDoc[];
extern const char kSyncCreateDoc[];
extern const char kSyncReadDoc[];
extern const char kSyncUpdateDoc[];
extern const char kSyncDeleteDoc[];
extern const char kSyncRestoreDoc[];
extern const char kSyncUpsertDoc[];
extern const char kSyncListDoc[];
extern const char kSyncCountDoc[];
extern const char kSyncBulkCreateDoc[];
extern const char kSyncCountByDoc[];
extern const char kSyncSumByDoc[];
extern const char kSyncAggregateDoc[];
extern const char kSyncExecuteRawBlockingDoc[];

}  // namespace quorvel::python
