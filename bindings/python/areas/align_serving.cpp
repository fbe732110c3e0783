#include "areas/areas.hpp"

namespace quorvel::python {

bool register_align_serving(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
