#include "areas/areas.hpp"

namespace quorvel::python {

bool register_a2a(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
