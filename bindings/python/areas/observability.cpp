#include "areas/areas.hpp"

namespace quorvel::python {

bool register_observability(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
