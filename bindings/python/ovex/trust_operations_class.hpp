// OvexTrustOperations: one object that reaches the trust protocol's common
// operations, holding nothing but an optional delegation-depth ceiling
// (0-255; shown by its getter and repr, consulted by no operation).
//
//   verify(public_key_hex, message, signature)      True / False (a bad
//       signature never raises; a malformed key is a ValueError)
//   establish(chain) / establish_record(chain)      OvexTulmChain.from_chain's
//       and genesis_record's bodies: OvexAuthorityError / ValueError texts
//   delegate / delegate_record(chain, delegator, delegate, capabilities,
//       level, scope)                                 OvexDelegationChain's
//       delegate and delegate_record: a root delegation, the chain borrowed
//       exclusively ("Already borrowed" at once, never a wait)
//   audit(tracker, action_type, details, outcome, resources)
//                                                     OvexTracker.record_action
//   audit_record(keypair, actor, action, resource, outcome, event_id=None)
//       a signed OvexAuditAnchor of one audit event; outcome one of
//       success, failure, held, blocked, unknown ("undetermined" is unknown)
//   revoke_delegation / revoke_cascade(chain, delegation_id)
//       the chain's cascade: the ids revoked, pre-order, root first
//   revoke_by_human(chain, delegator_id)             every active delegation
//       the delegator issued, each with its descendants
//   get_delegation_chain, get_agent_capabilities(chain, delegate)
//   get_agent_constraints(chain, delegation_id), validate_delegation_chain(chain),
//   find_delegations_by_human_origin(chain, delegator_id)  the queries, on a
//       shared borrow of the chain
//
// Every operation is the body its class's own method runs (one body per
// operation); only audit releases the interpreter lock. Delegation dicts
// have the keys delegation_id, delegator, delegate, capabilities, active
// (at the moment of the call), revoked, created_at ("+00:00"),
// parent_delegation_id, in that order.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "frame/frame.hpp"

namespace quorvel::python {

struct OvexTrustOperationsClass {
  using Value = std::optional<std::uint8_t>;  // the depth ceiling; none: unbounded
  static constexpr const char* kName = "OvexTrustOperations";
  static frame::ClassSpec spec();
};
using PyOvexTrustOperations = frame::Class<OvexTrustOperationsClass>;

bool add_trust_operations_class(PyObject* module);  // OvexTrustOperations

}  // namespace quorvel::python
