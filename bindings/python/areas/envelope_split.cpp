#include "areas/areas.hpp"

namespace quorvel::python {

bool add_envelope_split_functions(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
