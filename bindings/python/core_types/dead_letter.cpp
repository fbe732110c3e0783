#include "core_types/core_types.hpp"

namespace quorvel::python {

bool add_dead_letter_classes(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
