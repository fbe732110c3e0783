// The core classes' registration: NodeRegistry, WorkflowBuilder and Workflow,
// then, after the Runtime classes, ExecutionContext; and the test and
// benchmark hooks, added last and kept out of __all__.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds NodeRegistry, WorkflowBuilder and Workflow, in this order.
bool register_core_classes(PyObject* module);
// Adds ExecutionContext.
bool register_execution_context(PyObject* module);
// Sets _value_round_trip and _noop on the module, outside __all__.
bool add_test_hooks(PyObject* module);

}  // namespace quorvel::python
