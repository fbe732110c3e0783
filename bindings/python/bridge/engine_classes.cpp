/*
 * Type-checks Python arguments and unwraps them into the registry and workflow objects.
 */
#include "bridge/engine_classes.hpp"

namespace quorvel::python {

PyNodeRegistry::Obj* extract_node_registry(PyObject* o) {
  if (!PyNodeRegistry::check(o)) {
    frame::raise_not_instance(o, NodeRegistryClass::kName, nullptr);
    // Null means a Python exception is set.
    return nullptr;
  }
  return PyNodeRegistry::of(o);
}

// Keep `holder` alive while using the result.
PyWorkflow::Obj* extract_workflow(PyObject* o, frame::SharedBorrow& holder) {
  return PyWorkflow::extract(o, "workflow", holder);
}

}  // namespace quorvel::python
