#include "areas/areas.hpp"

namespace quorvel::python {

bool register_delegate(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
