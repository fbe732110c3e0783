// The methods of Zantoria that prepare the object for use: model
// registration (with its auto-migration), the generated node types of the
// registered models, pool sizing, and the table statements they share with
// create_tables.
//
// Everything here needs the interpreter lock; nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python {

// Runs each statement in order as its own request on the object's runtime,
// the interpreter lock taken back between two of them; leading and
// trailing white space is trimmed and an empty statement skipped. The
// first failure raises `op` + " failed: " and the error's text, and nothing
// after it runs. True when all ran. The caller holds the object's borrow
// for the whole run.
bool run_table_statements(ZantoriaState& state, const char* op, std::vector<std::string> statements);

PyObject* zantoria_register_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_register_nodes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_resolve_pool_size(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const kZantoriaRegisterModelDoc;
extern const frame::Signature kZantoriaRegisterModelSig;
extern const char* const kZantoriaRegisterNodesDoc;
extern const frame::Signature kZantoriaRegisterNodesSig;
extern const char* const kZantoriaResolvePoolSizeDoc;
extern const frame::Signature kZantoriaResolvePoolSizeSig;

}  // namespace quorvel::python
