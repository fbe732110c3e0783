#include "areas/areas.hpp"

namespace quorvel::python {

bool add_governance_functions(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
