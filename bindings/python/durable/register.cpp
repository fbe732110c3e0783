#include "durable/register.hpp"

#include "durable/durable.hpp"

namespace quorvel::python {

bool register_durability(PyObject* module) {
  return durable::add_sqlite_checkpoint_store_class(module) && durable::add_postgres_checkpoint_store_class(module) &&
         durable::add_postgres_execution_store_class(module) && durable::add_postgres_dlq_class(module);
}

}  // namespace quorvel::python
