#include "areas/areas.hpp"

namespace quorvel::python {

bool register_metering(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
