#include "ovex/ovex_errors.hpp"

#include <array>

#include "frame/frame.hpp"

namespace quorvel::python {
namespace {

using Id = frame::ExceptionId;
using Kind = ovex::OvexError::Kind;

// The class of each kind, indexed by the kind's declaration order.
constexpr std::array<Id, 36> kClassOfKind{
    Id::OvexAuthorityError,   // SignatureVerification
    Id::OvexAuthorityError,   // SigningFailed
    Id::OvexAuthorityError,   // ChainIntegrity
    Id::OvexAuthorityError,   // EmptyChain
    Id::OvexAuthorityError,   // BlockIndexOutOfRange
    Id::OvexAuthorityError,   // DuplicateBlock
    Id::OvexValidationError,  // InvalidGenesis
    Id::OvexValidationError,  // InvalidEvidence
    Id::OvexEnvelopeError,    // PostureTransitionDenied
    Id::OvexEnvelopeError,    // CapabilityDenied
    Id::OvexAuthorityError,   // LedgerError
    Id::OvexValidationError,  // Serialization
    Id::OvexEnvelopeError,    // ResourceLimitExceeded
    Id::OvexAuthorityError,   // NotFound
    Id::OvexDelegationError,  // DelegationConstraintViolation
    Id::OvexDelegationError,  // DelegationNotFound
    Id::OvexDelegationError,  // DelegationRevoked
    Id::OvexDelegationError,  // DelegationExpired
    Id::OvexDelegationError,  // HumanInterventionError
    Id::OvexValidationError,  // InvalidConfiguration
    Id::OvexEnvelopeError,    // NonceReplay
    Id::OvexError,            // TrustClockUnverifiable
    Id::OvexEnvelopeError,    // ChallengeExpired
    Id::OvexAuthorityError,   // StoreError
    Id::OvexAuthorityError,   // ChainResolution
    Id::OvexConstraintError,  // ConstraintViolation
    Id::OvexEnvelopeError,    // RevokedRecord
    Id::OvexEnvelopeError,    // ExpiredCredential
    Id::OvexValidationError,  // InvalidReasoning
    Id::OvexDelegationError,  // MultiSig
    Id::OvexError,            // Shamir
    Id::OvexError,            // DuplicateAuthority
    Id::OvexError,            // ReplaceRequiresForce
    Id::OvexError,            // NoSuchAuthority
    Id::OvexError,            // Rfc3161
    Id::OvexError,            // Internal
};
static_assert(kClassOfKind.size() == std::size(ovex::OvexErrorKinds::kKindNames));
static_assert(static_cast<std::size_t>(Kind::Internal) == kClassOfKind.size() - 1);

}  // namespace

frame::ExceptionId ovex_error_class(const ovex::OvexError& error) {
  return kClassOfKind[static_cast<std::size_t>(error.kind())];
}

std::string ovex_error_message(const ovex::OvexError& error) {
  // The kinds raised as the root class have no name of their own in the text.
  const Id cls = ovex_error_class(error);
  std::string out(cls == Id::OvexError ? std::string_view("OvexError") : error.kind_name());
  const std::string text = error.message();
  out += ": ovex error (fingerprint=";
  out += ovex::text_fingerprint(text);
  out += ", display_len=";
  out += std::to_string(text.size());
  out += ')';
  return out;
}

PyObject* ovex_error_to_pyerr(const ovex::OvexError& error) {
  PyObject* cls = frame::exception(ovex_error_class(error));
  if (cls == nullptr) return nullptr;  // the failure to make the class is raised
  frame::raise(cls, ovex_error_message(error));
  return nullptr;
}

PyObject* ovex_authority_error_to_pyerr(const ovex::OvexError& error) {
  PyObject* cls = frame::exception(Id::OvexAuthorityError);
  if (cls == nullptr) return nullptr;
  frame::raise(cls, error.message());
  return nullptr;
}

}  // namespace quorvel::python
