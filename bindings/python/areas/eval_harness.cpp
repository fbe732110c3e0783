#include "areas/areas.hpp"

namespace quorvel::python {

bool register_eval_harness(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
