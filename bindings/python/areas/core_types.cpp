#include "areas/areas.hpp"

namespace quorvel::python {

bool register_core_types(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
