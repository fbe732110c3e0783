/*
 * Chains the registration steps with &&, so they run strictly left to right and the first one to
 * return false stops the rest, leaving the Python exception it set for the caller.
 */
#include "a2a/register.hpp"

#include "a2a/message_classes.hpp"
#include "a2a/task_classes.hpp"
#include "frame/exceptions.hpp"

namespace quorvel::python {

bool register_a2a(PyObject* module) {
  return frame::add_exception(module, frame::ExceptionId::A2AValidationError) && add_task_state_class(module) &&
         frame::add_class<A2APartClass>(module) && frame::add_class<A2AMessageClass>(module) &&
         frame::add_class<A2AArtifactClass>(module) && frame::add_class<A2ATaskStatusClass>(module) &&
         frame::add_class<A2ATaskClass>(module) && add_a2a_functions(module);
}

}  // namespace quorvel::python
