#include "areas/areas.hpp"

namespace quorvel::python {

bool register_mcp_governance(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
