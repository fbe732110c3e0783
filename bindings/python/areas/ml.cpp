#include "areas/areas.hpp"

namespace quorvel::python {

bool register_ml(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
