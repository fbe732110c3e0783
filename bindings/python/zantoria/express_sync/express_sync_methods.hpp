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

#include "frame/frame.hpp"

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

// Their docstrings and Signatures; the table writes the text signature from the Signature.
extern const char kSyncRegisterModelDoc[];
extern const frame::Signature kSyncRegisterModelSig;
extern const char kSyncCreateDoc[];
extern const frame::Signature kSyncCreateSig;
extern const char kSyncReadDoc[];
extern const frame::Signature kSyncReadSig;
extern const char kSyncUpdateDoc[];
extern const frame::Signature kSyncUpdateSig;
extern const char kSyncDeleteDoc[];
extern const frame::Signature kSyncDeleteSig;
extern const char kSyncRestoreDoc[];
extern const frame::Signature kSyncRestoreSig;
extern const char kSyncUpsertDoc[];
extern const frame::Signature kSyncUpsertSig;
extern const char kSyncListDoc[];
extern const frame::Signature kSyncListSig;
extern const char kSyncCountDoc[];
extern const frame::Signature kSyncCountSig;
extern const char kSyncBulkCreateDoc[];
extern const frame::Signature kSyncBulkCreateSig;
extern const char kSyncCountByDoc[];
extern const frame::Signature kSyncCountBySig;
extern const char kSyncSumByDoc[];
extern const frame::Signature kSyncSumBySig;
extern const char kSyncAggregateDoc[];
extern const frame::Signature kSyncAggregateSig;
extern const char kSyncExecuteRawBlockingDoc[];
extern const frame::Signature kSyncExecuteRawBlockingSig;

}  // namespace quorvel::python
