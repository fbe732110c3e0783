// The distributed-lock classes: Lease, InMemoryDistributedLock and
// SqlxDistributedLock, and the frame every lock method shares (argument
// checks, the lock runtime, the wait with the interpreter lock released,
// result and error conversion).
//
// Every function that takes or returns PyObject* needs the interpreter lock
// and, on failure, returns nullptr/nullopt/false with the Python error set.
#pragma once

#include <Python.h>

#include <chrono>
#include <optional>

#include "frame/frame.hpp"
#include "stores/lock/distributed_lock.hpp"

namespace quorvel::python::lock {

// A seconds argument as a duration, rounded to the nanosecond. Raises
// ValueError "<name> must be a finite, non-negative number of seconds, got
// <value>" for NaN, infinities and negative values (-0.0 is zero), and
// "<name> must be less than 2^64 seconds, got <value>" for values no
// duration can hold.
std::optional<std::chrono::nanoseconds> seconds_to_duration(const char* name, double value);

// Raises the exception of a lock failure: LockAcquireTimeout, LeaseStale, or
// DistributedLockError with the text's connection URLs masked. Returns nullptr.
PyObject* raise_lock_error(const stores::DistributedLockError& error);

// A new Lease object owning `lease`.
PyObject* lease_to_py(stores::Lease lease);
// A copy of the lease inside a `Lease` argument named `param`; TypeError
// with the parameter's note for anything else.
std::optional<stores::Lease> extract_lease_arg(PyObject* arg, const char* param);

// The classes, in the order register_distributed_lock adds them.
bool add_lease_class(PyObject* module);
bool add_in_memory_lock_class(PyObject* module);
bool add_sqlx_lock_class(PyObject* module);

}  // namespace quorvel::python::lock
