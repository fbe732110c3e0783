#include "infra/infra.hpp"

namespace quorvel::python {

bool add_saga_classes(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
