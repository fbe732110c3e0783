#include "areas/areas.hpp"

namespace quorvel::python {

bool register_distributed_lock(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
