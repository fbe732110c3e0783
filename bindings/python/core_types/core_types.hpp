// The classes of the core_types binding area, one adder per group; each adds
// its classes to the module in order and returns false with the Python error
// set at the first failure. register_core_types calls them in the area's order.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool add_schedule_classes(PyObject* module);         // WorkflowSchedule, CronExpression, Scheduler
bool add_template_class(PyObject* module);           // WorkflowTemplate
bool add_checkpoint_classes(PyObject* module);       // CheckpointPolicy, WorkflowCheckpoint
bool add_checkpoint_store_class(PyObject* module);   // InMemoryCheckpointStore
bool add_execution_classes(PyObject* module);        // ExecutionStatus, ExecutionRecord, ExecutionQuery
bool add_execution_store_class(PyObject* module);    // InMemoryExecutionStore
bool add_dead_letter_classes(PyObject* module);      // DeadLetterEntry, InMemoryDlq
bool add_in_memory_dlq_class(PyObject* module);      // InMemoryDlq (bindings/python/stores/)
bool add_version_classes(PyObject* module);          // VersionKey, VersionInfo, VersionedWorkflowRegistry
bool add_runtime_metrics_class(PyObject* module);    // RuntimeMetrics
bool add_resource_registry_class(PyObject* module);  // ResourceRegistry

}  // namespace quorvel::python
