#include "areas/areas.hpp"

namespace quorvel::python {

bool register_rag_provenance(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
