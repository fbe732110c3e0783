#include "scheduler/register.hpp"

#include "frame/exceptions.hpp"
#include "scheduler/scheduler_classes.hpp"

namespace quorvel::python {

bool register_scheduler(PyObject* module) {
  return add_workflow_scheduler_classes(module) &&
         frame::add_exception(module, frame::ExceptionId::SchedulerError) &&
         frame::add_exception(module, frame::ExceptionId::InvalidCron) &&
         frame::add_exception(module, frame::ExceptionId::ScheduleNotFound);
}

}  // namespace quorvel::python
