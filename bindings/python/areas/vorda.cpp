#include "areas/areas.hpp"

namespace quorvel::python {

bool register_vorda(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
