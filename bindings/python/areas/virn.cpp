#include "areas/areas.hpp"

namespace quorvel::python {

bool register_virn(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
