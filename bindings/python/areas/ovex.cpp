#include "areas/areas.hpp"

namespace quorvel::python {

bool register_ovex(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
