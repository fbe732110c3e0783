// The module's exception classes: one process-wide cell each, filled on
// first use with a class whose qualified name begins "_quorvel." (the four
// elicitation errors: "quorvel._quorvel."). A binding area adds the classes
// it owns to the module with add_exception(), in its own order.
// A new class is one more row in the table of exceptions.cpp.
#pragma once

#include <Python.h>

namespace quorvel::python::frame {

// Bases come before the classes derived from them.
enum class ExceptionId {
  PanicException,  // a native failure at the call boundary; base BaseException, never added to the module
  SoftTimeLimitExceeded,
  TenantRequiredError,
  RowClassificationRequiredError,
  DistributedLockError,
  LockAcquireTimeout,
  LeaseStale,
  LlmError,
  LlmApiError,
  LlmAuthError,
  LlmProviderError,
  LlmTimeoutError,
  BudgetWindowExceeded,
  GovernedRuntimeError,
  GovernedEgressDenied,
  SchedulerError,
  InvalidCron,
  ScheduleNotFound,
  ElicitationCancelledError,
  ElicitationSchemaValidationError,
  ElicitationTimeoutError,
  ElicitationTransportReboundError,
  OvexError,
  OvexValidationError,
  OvexAuthorityError,
  OvexEnvelopeError,
  OvexConstraintError,
  OvexDelegationError,
  DelegateError,
  DelegateCascadeError,
  DelegateTenantIsolationError,
  DelegateCascadeWideningError,
  DelegateTighteningError,
  DelegateEnvelopeError,
  DelegateGenesisError,
  DelegateLifecycleError,
  DelegateAccessDeniedError,
  DelegateConformanceError,
  VordaError,
  NotFoundError,
  ValidationError,
  VordaPermissionError,
  ConflictError,
  UnauthorizedError,
  HttpClientError,
  StaleSessionError,
  SessionCustodyHeldError,
  ForgedProjectionError,
  ProjectionNotBoundError,
  AuthorityRecordMismatchError,
  AuthorityCapacityError,
  ServiceClientError,
  ServiceClientHttpError,
  ServiceClientHttpStatusError,
  ServiceClientSerializeError,
  ServiceClientDeserializeError,
  ServiceClientInvalidPathError,
  ServiceClientInvalidHeaderError,
  A2AValidationError,
  kCount,
};

// The class (borrowed), made on first use; nullptr with an error set when
// the interpreter cannot make it.
PyObject* exception(ExceptionId id);
// The attribute name of the class in the module ("SoftTimeLimitExceeded").
const char* exception_name(ExceptionId id);
// Makes the class if needed and adds it to the module under its name.
bool add_exception(PyObject* module, ExceptionId id);

}  // namespace quorvel::python::frame
