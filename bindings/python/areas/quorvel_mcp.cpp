#include "areas/areas.hpp"

namespace quorvel::python {

bool register_quorvel_mcp(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
