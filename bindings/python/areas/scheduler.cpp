#include "areas/areas.hpp"

namespace quorvel::python {

bool register_scheduler(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
