#include "areas/areas.hpp"

namespace quorvel::python {

bool register_task_queue(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
