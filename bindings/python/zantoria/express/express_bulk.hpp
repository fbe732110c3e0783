// The bulk methods of ZantoriaExpress: create, update, delete and upsert of
// many rows of one model, their tenant forms and the two scoped writers.
// Each converts its arguments in signature order, runs the framework's bulk
// operation through express_call and answers a list of row dicts (create)
// or a BulkResult dict (the rest); framework errors are raised under the
// method's own name ("bulk_upsert_scoped failed: ...").
//
// bulk_create_with_tenant and bulk_upsert_with_tenant warn (naming their
// scoped replacement) after the tenant is read and before any record is
// converted; a warning filter that raises fails the call with nothing
// written.
//
// The functions and their documentation texts are rows of the class's
// method table (express_class.cpp). Need the interpreter lock; nullptr
// means a Python exception is set.
#pragma once

#include <Python.h>

#include <vector>

#include "core/value/value.hpp"

#include "frame/frame.hpp"
#include "zantoria/nodes/bulk/bulk_outcome.hpp"

namespace quorvel::python {

// The elements of a bulk writer's list, in list order: a dict (or subclass)
// converted as it stands, anything else TypeError `not_a_dict`. Nothing is
// kept on a failure.
bool items_to_records(PyObject* list, const char* not_a_dict, std::vector<core::ValueMap>& out);

PyObject* express_bulk_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_create_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_create_scoped(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_update_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_delete_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_upsert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_upsert_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_bulk_upsert_scoped(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// A new dict with "operation", "model", "attempted", "succeeded", "failed"
// and "first_error" inserted in that order.
PyObject* bulk_result_to_py(const ::quorvel::zantoria::bulk::BulkResult& result);

// Their docstrings and Signatures; the table writes the text signature from the Signature.
extern const char kExpressBulkCreateDoc[];
extern const frame::Signature kExpressBulkCreateSig;
extern const char kExpressBulkCreateWithTenantDoc[];
extern const frame::Signature kExpressBulkCreateWithTenantSig;
extern const char kExpressBulkCreateScopedDoc[];
extern const frame::Signature kExpressBulkCreateScopedSig;
extern const char kExpressBulkUpdateDoc[];
extern const frame::Signature kExpressBulkUpdateSig;
extern const char kExpressBulkUpdateWithTenantDoc[];
extern const frame::Signature kExpressBulkUpdateWithTenantSig;
extern const char kExpressBulkDeleteDoc[];
extern const frame::Signature kExpressBulkDeleteSig;
extern const char kExpressBulkDeleteWithTenantDoc[];
extern const frame::Signature kExpressBulkDeleteWithTenantSig;
extern const char kExpressBulkUpsertDoc[];
extern const frame::Signature kExpressBulkUpsertSig;
extern const char kExpressBulkUpsertWithTenantDoc[];
extern const frame::Signature kExpressBulkUpsertWithTenantSig;
extern const char kExpressBulkUpsertScopedDoc[];
extern const frame::Signature kExpressBulkUpsertScopedSig;

}  // namespace quorvel::python
