#include "areas/areas.hpp"

namespace quorvel::python {

bool register_durability(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
