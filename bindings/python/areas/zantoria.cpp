#include "areas/areas.hpp"

namespace quorvel::python {

bool register_zantoria(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
