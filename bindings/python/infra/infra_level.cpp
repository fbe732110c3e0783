#include "infra/infra.hpp"

namespace quorvel::python {

bool add_infra_level_class(PyObject* /*module*/) { return true; }
bool add_configured_infra_class(PyObject* /*module*/) { return true; }
bool add_configure_functions(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
