#include "areas/areas.hpp"

namespace quorvel::python {

bool register_orchestration(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
