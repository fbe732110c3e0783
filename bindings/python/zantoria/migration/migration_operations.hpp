// The five methods of MigrationManager, referenced by the class's method
// table (migration_classes.cpp) with their documentation texts.
//
// Each parses its arguments, holds the manager and the Zantoria object
// shared for the call, and runs one framework operation on the manager's
// runtime (zantoria/runtime_call.hpp) over the database object's core and,
// where the schema is compared, its registered models in registration
// order. A failure raises the framework error through zantoria_err_to_py
// under the method's prefix ("apply migration failed: ...").
//
// Everything here needs the interpreter lock; nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python::zantoria_area {

PyObject* manager_generate_migration(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* manager_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* manager_rollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* manager_list_applied(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* manager_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char kGenerateMigrationDoc[];
extern const frame::Signature kGenerateMigrationSig;
extern const char kApplyDoc[];
extern const frame::Signature kApplySig;
extern const char kRollbackDoc[];
extern const frame::Signature kRollbackSig;
extern const char kListAppliedDoc[];
extern const frame::Signature kListAppliedSig;
extern const char kStatusDoc[];
extern const frame::Signature kStatusSig;

}  // namespace quorvel::python::zantoria_area
