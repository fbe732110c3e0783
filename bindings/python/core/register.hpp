// The core classes' registration: NodeRegistry, WorkflowBuilder and Workflow,
// then, after the Runtime classes, ExecutionContext; and the test and
// benchmark hooks, added last and kept out of __all__.
//
// The hooks (the _-prefixed functions tests and benchmarks reach into:
// value round trips, a fault that poisons an object's lock, loopback routes
// for outside hosts, ...) exist only in a build with the CMake option
// QUORVEL_TEST_HOOKS, on by default when tests or benchmarks are built and
// off in the wheel (setup.py), so the module users import has none. Their
// sources are the files named *test_hooks.cpp, left out of the build
// without the option; module.cpp then never calls add_test_hooks.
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
// Sets every test hook on the module, outside __all__: its own
// (_value_round_trip, _value_from_py, _noop) and those of the areas below.
bool add_test_hooks(PyObject* module);
bool add_runtime_test_hooks(PyObject* module);
bool add_express_sync_test_hooks(PyObject* module);
bool add_event_test_hooks(PyObject* module);
bool add_nats_test_hooks(PyObject* module);
bool add_net_test_hooks(PyObject* module);
bool add_row_stream_test_hooks(PyObject* module);
bool add_ovex_test_hooks(PyObject* module);
bool add_enterprise_test_hooks(PyObject* module);
bool add_vorda_test_hooks(PyObject* module);
bool add_tamrix_test_hooks(PyObject* module);
bool add_trust_directory_test_hooks(PyObject* module);
bool add_orchestration_test_hooks(PyObject* module);
bool add_l3_test_hooks(PyObject* module);
bool add_rl_test_hooks(PyObject* module);
bool add_observability_test_hooks(PyObject* module);
bool add_align_serving_test_hooks(PyObject* module);

}  // namespace quorvel::python
