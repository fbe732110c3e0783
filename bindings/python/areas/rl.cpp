#include "areas/areas.hpp"

namespace quorvel::python {

bool register_rl(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
