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

#include <initializer_list>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::python {

// What a record method's parameters may be, in the order its signature
// lists them.
enum class RecordSlot { model, id, data, tenant, validate, scope, include_deleted };

// The arguments of one call, owned, so that the operation can outlive the
// Python call that made it.
struct RecordArgs {
  std::string model;
  core::Value id;
  core::ValueMap data;
  std::string tenant;
  // The validate and scope arguments.
  ::quorvel::zantoria::express::WriteOptions options;
  bool include_deleted = false;
};

// The record methods' conversions, shared by every class that offers them:
// given[i] is the argument of slots[i] (nullptr when omitted). Typed
// extractions first, in slot order, then the deprecation warning when
// `deprecated` names the method, then `id`, then the contents of `data`.
bool record_args_from_py(PyObject* const* given, std::initializer_list<RecordSlot> slots, const char* deprecated,
                         const char* replacement, RecordArgs& out);

// An update's outcome as Python callers see it: the empty patch is refused
// with the text of a patch that names only protected columns.
Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError> one_patch_refusal_text(
    Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError> out);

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

// Their docstrings and Signatures; the table writes the text signature from the Signature.
extern const char kExpressCreateDoc[];
extern const frame::Signature kExpressCreateSig;
extern const char kExpressCreateWithTenantDoc[];
extern const frame::Signature kExpressCreateWithTenantSig;
extern const char kExpressCreateScopedDoc[];
extern const frame::Signature kExpressCreateScopedSig;
extern const char kExpressReadDoc[];
extern const frame::Signature kExpressReadSig;
extern const char kExpressReadWithTenantDoc[];
extern const frame::Signature kExpressReadWithTenantSig;
extern const char kExpressUpdateDoc[];
extern const frame::Signature kExpressUpdateSig;
extern const char kExpressUpdateWithTenantDoc[];
extern const frame::Signature kExpressUpdateWithTenantSig;
extern const char kExpressUpdateScopedDoc[];
extern const frame::Signature kExpressUpdateScopedSig;
extern const char kExpressDeleteDoc[];
extern const frame::Signature kExpressDeleteSig;
extern const char kExpressDeleteWithTenantDoc[];
extern const frame::Signature kExpressDeleteWithTenantSig;
extern const char kExpressRestoreDoc[];
extern const frame::Signature kExpressRestoreSig;
extern const char kExpressRestoreWithTenantDoc[];
extern const frame::Signature kExpressRestoreWithTenantSig;
extern const char kExpressUpsertDoc[];
extern const frame::Signature kExpressUpsertSig;
extern const char kExpressUpsertWithTenantDoc[];
extern const frame::Signature kExpressUpsertWithTenantSig;
extern const char kExpressUpsertScopedDoc[];
extern const frame::Signature kExpressUpsertScopedSig;

// An update `op` whose empty-patch refusal reads as the refusal of a patch
// that named only protected columns: to a Python caller both leave nothing
// an update may write, so the update methods answer both with one text.
boost::asio::awaitable<Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError>> one_empty_patch_text(
    boost::asio::awaitable<Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError>> op);

// The deprecation warning of a tenant-form write: DeprecationWarning naming
// `method` and its scoped `replacement`. False when issuing it raised.
bool warn_deprecated_tenant_method(const char* method, const char* replacement);

}  // namespace quorvel::python
