#include "areas/areas.hpp"

namespace quorvel::python {

bool register_enterprise(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
