// The classes of the infrastructure binding area, one adder per group, in the
// area's registration order (register_infra calls them). Each adds its names
// to the module and returns false with the Python error set at the first failure.
#pragma once

#include <Python.h>

namespace quorvel::python {

// SagaStepDef, SagaDefinition, SagaStepStatus, SagaStepState, SagaStatus, SagaState, InMemorySagaStore.
bool add_saga_classes(PyObject* module);
// IdempotencyKeyStrategy.
bool add_idempotency_strategy_class(PyObject* module);
// WorkflowTask, TaskStatus, TaskInfo, InProcessTaskQueue.
bool add_task_classes(PyObject* module);
// InfraLevel.
bool add_infra_level_class(PyObject* module);
// ShutdownToken, EventLoopWatchdog.
bool add_shutdown_classes(PyObject* module);
// ConfiguredInfra.
bool add_configured_infra_class(PyObject* module);
// configure_from_env, configure_from_env_full.
bool add_configure_functions(PyObject* module);

}  // namespace quorvel::python
