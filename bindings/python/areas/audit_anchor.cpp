#include "areas/areas.hpp"

namespace quorvel::python {

bool register_audit_anchor(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
