// Knowledge access: may one role read one knowledge item at a posture? An
// explicit grant allows; everything else, every internal failure included,
// denies with a reason, never an error.
//
//   auto d = engine.check_access("D1-R1", item, TrustPostureLevel::Delegated);
//   d.allowed; d.step_reached;         // true, 3
//   *d.access_path;                    // "3a: same_unit"
//   d.audit_details.at("step");        // "3a: same_unit"
//   engine.verify_bridge_access("D1-R1", "D2-R1", "read");  // AutoApproved or Blocked verdict
//
// The engine layer (check_access): the identifier (a role id or a node's
// address text) resolved, else "role not found: 'x' — default deny"; a
// suspended role, then a vacant one without a designation or with one whose
// expiry is before the clock (the clock, not `now`) denied at step 0, a
// live designation's acting occupant evaluated instead; policies and
// bridges loaded ("failed to load KSPs from store — default deny"); the
// core; then, for a grant of an item with a knowledge_type (the
// operation), the circuit breaker (step 3g: a hold denies "circuit breaker
// holding — ..." and records nothing) and the rate limit (step 3f:
// "rate limit exceeded — ...", "rate-limit enforcement failed for 'r' (...)
// — failing closed"), the outcome recorded for the breaker, failed when
// step 3f denied. An item without a knowledge_type touches no breaker or
// window.
//
// The core (evaluate_access) reads only its inputs: step 0 preconditions
// (the node, the organisation id before anything else, so a public item of
// another organisation is denied "org_mismatch"; suspension; vacancy);
// step 1 the public shortcut; step 2 the clearance gate, which evaluates
// vetting (only ACTIVE passes), level (the lower of the posture ceiling and
// max_clearance) and compartments (secret and top_secret items only) all
// three every time without branching on them and denies with the bare
// "access denied"; step 3 the sub-paths 3a same unit, 3b downward, 3c team
// inherits department, 3d policies (knowledge_share.hpp; a policy's scope
// denial ends the check, bridges unconsulted), 3e usable bridges judged at
// the clock (a unilateral one only A reading B); step 4 default deny.
//
// Kept as the rules say: the read lock is held from the preconditions to
// the core and released before steps 3g and 3f, which take it themselves
// (a thread never holds the shared lock twice; the compiled organisation
// they read never changes).
//
// verify_bridge_access: an Address error for either text that does not
// parse; the same first segment approves at once ("same department, no
// bridge check required"); otherwise the lowest common ancestor's stored
// role envelope must exist, be readable and allow_bridge ("lca_no_envelope",
// "lca_store_error", "bridge_not_allowed", or "no_common_ancestor" when the
// ancestor cannot be computed). Every address of a compiled organisation
// begins with its top department, so two different first segments share no
// ancestor: with such an organisation the envelope checks are never reached
// and a cross-department pair is always "no_common_ancestor".
//
// Thread safety: as the engine's (governance_engine.hpp).
#pragma once

#include "governance/access/knowledge_share.hpp"
#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {

// "PUBLIC" for step 1's detail; the classification's snake-case word otherwise.
inline constexpr std::string_view kPublicDetail = "PUBLIC";

// The three tests of sub-paths 3a to 3c, shared with the explanation.
std::optional<std::pair<Address, Address>> same_unit(const Address& role, const Address& owner);
bool is_proper_prefix(const Address& shorter, const Address& longer) noexcept;
bool team_inherits_department(const Address& role, const Address& owner) noexcept;
// Step 3e's usability, ceiling and path tests of one bridge at the clock.
bool bridge_takes_part(const VirnBridge& bridge, const KnowledgeItem& item, const UtcDateTime& clock_now);

}  // namespace quorvel::governance
