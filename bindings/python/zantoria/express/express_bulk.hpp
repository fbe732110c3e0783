// The bulk methods of ZantoriaExpress: create, update, delete and upsert of
// many rows of one model, their tenant forms and the two scoped writers.
// Each is a row of the express parameters over the one bulk operation of
// its kind, run through express_call, and answers a list of row dicts
// (create, built straight from the stored rows) or a BulkResult dict (the
// rest); framework errors are raised under the method's own name
// ("bulk_upsert_scoped failed: ...").
//
// bulk_create_with_tenant and bulk_upsert_with_tenant warn (naming their
// scoped replacement) after the tenant is read and before any record is
// converted; a warning filter that raises fails the call with nothing
// written.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <span>
#include <vector>

#include "core/value/value.hpp"
#include "convert/row_dicts.hpp"
#include "zantoria/express/bulk_records.hpp"
#include "zantoria/nodes/bulk/bulk_outcome.hpp"

namespace quorvel::python {

// The elements of a bulk writer's list, in list order: a dict (or subclass)
// converted as it stands, anything else TypeError `not_a_dict`. Nothing is
// kept on a failure. With `flat`, items that are all plain dicts of str
// keys and None, bool, int, float, str or bytes values are written flat
// (each value read once, without a map or an allocation of its own); any
// other list is converted as records, raising what that raises. A flat
// batch reads each str where it lies, its value objects held with the batch
// and, given `objects`, there too.
bool items_to_records(PyObject* list, const char* not_a_dict, bool flat,
                      ::quorvel::zantoria::express::BulkRecords& out,
                      std::shared_ptr<const HeldObjects>* objects = nullptr);

// A new dict with "operation", "model", "attempted", "succeeded", "failed"
// and "first_error" inserted in that order.
PyObject* bulk_result_to_py(const ::quorvel::zantoria::bulk::BulkResult& result);

// Their entries of the class's method table, in table order, with their
// documentation texts.
std::span<const PyMethodDef> express_bulk_methods();

}  // namespace quorvel::python
