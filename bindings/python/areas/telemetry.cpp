#include "areas/areas.hpp"

namespace quorvel::python {

bool register_telemetry(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
