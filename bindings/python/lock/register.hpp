// The distributed-lock area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds Lease, InMemoryDistributedLock, SqlxDistributedLock and the exceptions
// DistributedLockError, LockAcquireTimeout and LeaseStale, in this order.
bool register_distributed_lock(PyObject* module);

}  // namespace quorvel::python
