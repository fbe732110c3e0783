#include "areas/areas.hpp"

namespace quorvel::python {

bool register_row_stream(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
