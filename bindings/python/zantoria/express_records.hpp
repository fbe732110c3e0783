// The single-record methods of ZantoriaExpress: create, read, update,
// delete, restore and upsert, their tenant forms and the three scoped
// writes. Each converts its arguments, runs the framework's operation on
// the object's runtime with the interpreter lock released (express_call)
// and answers a row dict, None or a bool; framework errors are raised under
// the method's own name ("create failed: ...").
//
// The tenant forms of the three writes warn (DeprecationWarning naming the
// scoped replacement) before anything is converted; a warning filter that
// raises fails the call with nothing written.
//
// The functions and their documentation texts are rows of the class's
// method table (express_class.cpp). Need the interpreter lock; nullptr
// means a Python exception is set.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error.hpp"

namespace quorvel::python {

PyObject* express_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_create_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_create_scoped(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_read_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_update_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_update_scoped(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_delete_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_restore_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_upsert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_upsert_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_upsert_scoped(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Text signature first, as the method table wants it.
extern const char kExpressCreateDoc[];
extern const char kExpressCreateWithTenantDoc[];
extern const char kExpressCreateScopedDoc[];
extern const char kExpressReadDoc[];
extern const char kExpressReadWithTenantDoc[];
extern const char kExpressUpdateDoc[];
extern const char kExpressUpdateWithTenantDoc[];
extern const char kExpressUpdateScopedDoc[];
extern const char kExpressDeleteDoc[];
extern const char kExpressDeleteWithTenantDoc[];
extern const char kExpressRestoreDoc[];
extern const char kExpressRestoreWithTenantDoc[];
extern const char kExpressUpsertDoc[];
extern const char kExpressUpsertWithTenantDoc[];
extern const char kExpressUpsertScopedDoc[];

// An update `op` whose empty-patch refusal reads as the refusal of a patch
// that named only protected columns: to a Python caller both leave nothing
// an update may write, so the update methods answer both with one text.
boost::asio::awaitable<Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError>> one_empty_patch_text(
    boost::asio::awaitable<Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError>> op);

// The deprecation warning of a tenant-form write: DeprecationWarning naming
// `method` and its scoped `replacement`. False when issuing it raised.
bool warn_deprecated_tenant_method(const char* method, const char* replacement);

}  // namespace quorvel::python
