// The single-record methods of ZantoriaExpress: create, read, update,
// delete, restore and upsert, their tenant forms and the three scoped
// writes. Each is a row of the express parameters (express_params.hpp)
// over the one operation of its kind (express_operations.hpp), run on the
// object's runtime with the interpreter lock released (express_call), and
// answers a row dict, None or a bool; framework errors are raised under
// the method's own name ("create failed: ...").
//
// The tenant forms of the three writes warn (DeprecationWarning naming the
// scoped replacement) before anything is converted; a warning filter that
// raises fails the call with nothing written.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <span>

namespace quorvel::python {

// Their entries of the class's method table, in table order, with their
// documentation texts.
std::span<const PyMethodDef> express_record_methods();

}  // namespace quorvel::python
