#include "areas/areas.hpp"

namespace quorvel::python {

bool register_vorda_asgi(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
