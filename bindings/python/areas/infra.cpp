#include "areas/areas.hpp"

namespace quorvel::python {

bool register_infra(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
