#include "areas/areas.hpp"

namespace quorvel::python {

bool register_audit_log(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
