// The seconds check and the mapping of lock failures.
#include <cmath>
#include <string>

#include "common/float_text.hpp"
#include "common/redact/url_mask.hpp"
#include "frame/exceptions.hpp"
#include "lock/lock.hpp"

namespace quorvel::python::lock {

namespace {

void raise_class(frame::ExceptionId id, const std::string& message) {
  // A class the interpreter could not make has left its own error set.
  if (PyObject* cls = frame::exception(id)) frame::raise(cls, message);
}

}  // namespace

std::optional<std::chrono::nanoseconds> seconds_to_duration(const char* name, double value) {
  if (!std::isfinite(value) || value < 0) {
    frame::raise(PyExc_ValueError, std::string(name) + " must be a finite, non-negative number of seconds, got " +
                                       common::shortest_float(value));
    return std::nullopt;
  }
  auto d = stores::lock_duration_from_secs(value);
  if (!d) {
    // Only 2^64 seconds and more get here; a duration that large has no meaning.
    frame::raise(PyExc_ValueError,
                 std::string(name) + " must be less than 2^64 seconds, got " + common::shortest_float(value));
    return std::nullopt;
  }
  return *d;
}

PyObject* raise_lock_error(const stores::DistributedLockError& error) {
  using Kind = core::LockError::Kind;
  switch (error.kind()) {
    case Kind::AcquireTimeout:
      raise_class(frame::ExceptionId::LockAcquireTimeout, error.to_string());
      return nullptr;
    case Kind::LeaseStale:
      raise_class(frame::ExceptionId::LeaseStale, error.to_string());
      return nullptr;
    default:
      break;
  }
  raise_class(frame::ExceptionId::DistributedLockError, common::redact::mask_db_urls(error.to_string()));
  return nullptr;
}

}  // namespace quorvel::python::lock
