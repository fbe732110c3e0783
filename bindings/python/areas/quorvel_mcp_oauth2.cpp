#include "areas/areas.hpp"

namespace quorvel::python {

bool register_quorvel_mcp_oauth2(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
