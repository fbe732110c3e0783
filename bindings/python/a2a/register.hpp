// The agent-to-agent data model's registration.
// module.cpp calls it at its fixed place in the module's order; it returns
// false with the Python error set at the first failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds A2AValidationError, A2ATaskState, A2APart, A2AMessage, A2AArtifact,
// A2ATaskStatus, A2ATask, a2a_validate_message, a2a_validate_part,
// a2a_validate_artifact and a2a_protocol_version, in that order.
bool register_a2a(PyObject* module);

}  // namespace quorvel::python
