#include "areas/areas.hpp"

namespace quorvel::python {

bool add_checkpoint_classes(PyObject* module);

// WorkflowSchedule, CronExpression, Scheduler and WorkflowTemplate come
// first once they exist; then the checkpoint classes, stores and registries.
bool register_core_types(PyObject* module) { return add_checkpoint_classes(module); }

}  // namespace quorvel::python
