// The classes of the scheduler binding area: WorkflowScheduler (cron
// schedules for workflows, with their administration operations) and
// WorkflowSchedulerBuilder. Both come from WorkflowScheduler.builder().build();
// neither class can be called.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds WorkflowScheduler and WorkflowSchedulerBuilder, in this order; false
// with the Python error set at the first failure.
bool add_workflow_scheduler_classes(PyObject* module);

}  // namespace quorvel::python
