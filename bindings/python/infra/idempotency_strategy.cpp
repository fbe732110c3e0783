#include "infra/infra.hpp"

namespace quorvel::python {

bool add_idempotency_strategy_class(PyObject* /*module*/) { return true; }

}  // namespace quorvel::python
