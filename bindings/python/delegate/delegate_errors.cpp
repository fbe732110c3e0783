/*
 * Turns core Delegate errors into Python exceptions by looking up the class from the error's kind
 * and raising it with the error's text, always returning nullptr.
 */
#include "delegate/delegate_errors.hpp"

#include <array>
#include <string>

#include "frame/frame.hpp"

namespace quorvel::python {

namespace {
using Id = frame::ExceptionId;
using Kind = delegate::DelegateOperationError::Kind;

// Indexed by the kind's declaration order.
constexpr std::array<Id, 6> kClassOfKind{
    Id::DelegateTighteningError,       // MonotonicTightening
    Id::DelegateEnvelopeError,         // EffectiveEnvelope
    Id::DelegateError,                 // DelegationChain
    Id::DelegateCascadeWideningError,  // CascadeWidening
    Id::DelegateTenantIsolationError,  // TenantIsolation
    Id::DelegateAccessDeniedError,     // AccessDenied
};
// Compares sizes only: a kind added without a class stops the build, but two kinds swapped in
// their declaration would still compile and raise each other's class.
static_assert(kClassOfKind.size() == std::size(delegate::DelegateOperationErrorKinds::kKindNames));
}  // namespace

PyObject* raise_delegate(frame::ExceptionId id, std::string_view message) {
  PyObject* cls = frame::exception(id);
  if (cls == nullptr) return nullptr;  // the failure to make the class is raised
  frame::raise(cls, message);
  return nullptr;
}

frame::ExceptionId delegate_operation_error_class(const delegate::DelegateOperationError& error) {
  return kClassOfKind[static_cast<std::size_t>(error.kind())];
}

PyObject* delegate_operation_error_to_pyerr(delegate::DelegateOperationError error) {
  const Id cls = delegate_operation_error_class(error);
  // This kind's text is put together here instead of taken from message(): step 2 with reason
  // "expired" gives "VIRN access denied at step 2: expired".
  if (const auto* denied = std::get_if<delegate::DelegateOperationErrorKinds::AccessDenied>(&error.detail())) {
    return raise_delegate(cls, "VIRN access denied at step " + std::to_string(denied->step) + ": " + denied->reason);
  }
  return raise_delegate(cls, error.message());
}

}  // namespace quorvel::python
