#include "areas/areas.hpp"

namespace quorvel::python {

bool register_tamrix(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
