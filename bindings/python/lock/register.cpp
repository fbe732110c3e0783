/*
 * Chains the class and exception registrations of the lock area with &&, so the first failure
 * skips everything after it and its false becomes the result.
 */
#include "lock/register.hpp"

#include "frame/exceptions.hpp"
#include "lock/lock.hpp"

namespace quorvel::python {

bool register_distributed_lock(PyObject* module) {
  return lock::add_lease_class(module) && lock::add_in_memory_lock_class(module) && lock::add_sqlx_lock_class(module) &&
         frame::add_exception(module, frame::ExceptionId::DistributedLockError) &&
         frame::add_exception(module, frame::ExceptionId::LockAcquireTimeout) &&
         frame::add_exception(module, frame::ExceptionId::LeaseStale);
}

}  // namespace quorvel::python
