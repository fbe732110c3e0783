#include "areas/areas.hpp"

namespace quorvel::python {

bool register_rag_diagnostics(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
