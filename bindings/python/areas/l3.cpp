#include "areas/areas.hpp"

namespace quorvel::python {

bool register_l3(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
