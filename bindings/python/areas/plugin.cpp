#include "areas/areas.hpp"

namespace quorvel::python {

bool register_plugin(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
