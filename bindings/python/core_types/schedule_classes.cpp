#include "core_types/core_types.hpp"

namespace quorvel::python {

bool add_schedule_classes(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
