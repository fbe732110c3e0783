#include "areas/areas.hpp"

namespace quorvel::python {

bool register_trust_directory(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
