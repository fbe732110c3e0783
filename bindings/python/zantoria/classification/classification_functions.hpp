// The module functions that mask values and records the way the framework's
// read path does, for code outside the database layer (a logging filter, a
// request handler): mask_value, apply_read_classification,
// apply_classification_to_record and format_record_id_for_event.
//
// They read the calling thread's caller clearance and never change it; they
// run with the interpreter lock held and release it nowhere.
//
// A tuple is refused, since py_to_value refuses it; the fail-closed warning
// is logged once per model and field.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adders for the area's registration table, in its order.
bool add_apply_read_classification(PyObject* module);
bool add_mask_value(PyObject* module);
bool add_apply_classification_to_record(PyObject* module);
bool add_format_record_id_for_event(PyObject* module);

}  // namespace quorvel::python
