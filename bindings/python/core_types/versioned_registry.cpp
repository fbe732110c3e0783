#include "core_types/core_types.hpp"

namespace quorvel::python {

bool add_version_classes(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
