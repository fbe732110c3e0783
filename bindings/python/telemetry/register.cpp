#include "telemetry/register.hpp"

#include "telemetry/telemetry_classes.hpp"

namespace quorvel::python {

bool register_telemetry(PyObject* module) { return add_telemetry_classes(module); }

}  // namespace quorvel::python
