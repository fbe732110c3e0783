/*
 * Puts the runtime classes and their exception into the module, registering the exit gate along
 * with the classes.
 */
#include "runtime/register.hpp"

#include "bridge/interpreter_exit.hpp"
#include "frame/exceptions.hpp"
#include "runtime/runtime_classes.hpp"

namespace quorvel::python {

bool register_runtime_classes(PyObject* module) {
  // The gate comes last, so a class that fails to add leaves it unregistered; classes added before
  // the failure are not removed here.
  return frame::add_class<RuntimeClass>(module) && frame::add_class<RuntimeConfigClass>(module) &&
         frame::add_class<ExecuteOptsClass>(module) && register_exit_gate();
}

bool register_runtime_exceptions(PyObject* module) {
  return frame::add_exception(module, frame::ExceptionId::SoftTimeLimitExceeded);
}

}  // namespace quorvel::python
