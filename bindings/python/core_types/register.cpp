#include "core_types/register.hpp"

#include "core_types/core_types.hpp"

namespace quorvel::python {

bool register_core_types(PyObject* module) {
  return add_schedule_classes(module) && add_template_class(module) && add_checkpoint_classes(module) &&
         add_checkpoint_store_class(module) && add_execution_classes(module) && add_execution_store_class(module) &&
         add_dead_letter_classes(module) && add_version_classes(module) && add_runtime_metrics_class(module) &&
         add_resource_registry_class(module);
}

}  // namespace quorvel::python
