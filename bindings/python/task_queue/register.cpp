#include "task_queue/register.hpp"

#include "task_queue/task_queue.hpp"

namespace quorvel::python {

bool register_task_queue(PyObject* module) { return task_queue::add_sqlx_task_queue_class(module); }

}  // namespace quorvel::python
