/*
 * Chains the area's adders with &&, so the first one to return false stops the chain and decides
 * the result.
 */
#include "infra/register.hpp"

#include "infra/infra.hpp"

namespace quorvel::python {

bool register_infra(PyObject* module) {
  return add_saga_classes(module) && add_idempotency_strategy_class(module) && add_task_classes(module) &&
         add_infra_level_class(module) && add_shutdown_classes(module) && add_configured_infra_class(module) &&
         add_configure_functions(module);
}

}  // namespace quorvel::python
