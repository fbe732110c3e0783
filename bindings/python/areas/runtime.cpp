#include "areas/areas.hpp"

namespace quorvel::python {

bool register_runtime_classes(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
