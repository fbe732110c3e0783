#include "areas/areas.hpp"

namespace quorvel::python {

bool register_event_bus(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
