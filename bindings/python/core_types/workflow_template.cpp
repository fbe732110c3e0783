#include "core_types/core_types.hpp"

namespace quorvel::python {

bool add_template_class(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
