#include "areas/areas.hpp"

namespace quorvel::python {

bool register_distill(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
