// The one mapping of trust-protocol errors (ovex/error.hpp) to the
// OvexError family of Python exceptions:
//
//   OvexError                 root, base Exception
//     OvexValidationError     InvalidGenesis, InvalidEvidence, Serialization, InvalidConfiguration, InvalidReasoning
//     OvexAuthorityError      SignatureVerification, SigningFailed, ChainIntegrity, EmptyChain,
//                             BlockIndexOutOfRange, DuplicateBlock, LedgerError, NotFound, StoreError, ChainResolution
//     OvexEnvelopeError       PostureTransitionDenied, CapabilityDenied, ResourceLimitExceeded, NonceReplay,
//                             ChallengeExpired, RevokedRecord, ExpiredCredential
//     OvexConstraintError     ConstraintViolation
//     OvexDelegationError     DelegationConstraintViolation, DelegationNotFound, DelegationRevoked,
//                             DelegationExpired, HumanInterventionError, MultiSig
//   and OvexError itself for TrustClockUnverifiable, Shamir, DuplicateAuthority, ReplaceRequiresForce,
//   NoSuchAuthority, Rfc3161, Internal, which print the name "OvexError".
//
// The message never carries the error's text: "EmptyChain: ovex error
// (fingerprint=c35b, display_len=14)", the fingerprint being the display
// text's text_fingerprint and the length its bytes. Only the authority
// registry's operations raise OvexAuthorityError with the full text.
//
// Call with the GIL held.
#pragma once

#include <Python.h>

#include <string>

#include "frame/exceptions.hpp"
#include "ovex/error.hpp"

namespace quorvel::python {

// Raises the family's exception for `error` and returns nullptr.
PyObject* ovex_error_to_pyerr(const ovex::OvexError& error);
// Raises OvexAuthorityError with the error's whole display text and
// returns nullptr.
PyObject* ovex_authority_error_to_pyerr(const ovex::OvexError& error);

// The class and the message ovex_error_to_pyerr raises.
frame::ExceptionId ovex_error_class(const ovex::OvexError& error);
std::string ovex_error_message(const ovex::OvexError& error);

}  // namespace quorvel::python
