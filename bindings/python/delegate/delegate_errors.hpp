// The delegation bindings' exceptions (the classes live in frame/exceptions):
//
//   DelegateError                  base Exception
//     DelegateCascadeError         never raised itself
//       DelegateTenantIsolationError, DelegateCascadeWideningError, DelegateTighteningError
//     DelegateEnvelopeError, DelegateGenesisError, DelegateLifecycleError, DelegateAccessDeniedError
//   DelegateConformanceError       base ValueError, outside the family
//
// and the one conversion of a refused delegated operation (its six kinds)
// into them. A refusal always raises; no caller sees a falsy value instead.
//
// Call with the interpreter lock held; every function returns nullptr with
// the exception set.
#pragma once

#include <Python.h>

#include <string_view>

#include "delegate/delegate_error.hpp"
#include "frame/exceptions.hpp"

namespace quorvel::python {

// Raises `id` with `message`.
PyObject* raise_delegate(frame::ExceptionId id, std::string_view message);

// MonotonicTightening -> DelegateTighteningError, EffectiveEnvelope ->
// DelegateEnvelopeError, DelegationChain -> DelegateError, CascadeWidening
// -> DelegateCascadeWideningError, TenantIsolation ->
// DelegateTenantIsolationError, AccessDenied -> DelegateAccessDeniedError
// ("VIRN access denied at step N: reason"); the message is the error's text.
frame::ExceptionId delegate_operation_error_class(const delegate::DelegateOperationError& error);
PyObject* delegate_operation_error_to_pyerr(delegate::DelegateOperationError error);

}  // namespace quorvel::python
