// The evaluation area's registration.
// module.cpp calls it at its fixed place in the module's order; it returns
// false with the Python error set at the first failure, adding nothing
// more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds EvalRunner, ProbeHarness, ProbeSeeder, then rag_metric_names.
bool register_eval_harness(PyObject* module);

}  // namespace quorvel::python
