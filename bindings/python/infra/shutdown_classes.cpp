#include "infra/infra.hpp"

namespace quorvel::python {

bool add_shutdown_classes(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
