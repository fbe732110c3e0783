#include "areas/areas.hpp"

namespace quorvel::python {

bool register_vorda_extract(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
