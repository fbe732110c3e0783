#include "core_types/core_types.hpp"

namespace quorvel::python {

bool add_resource_registry_class(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
