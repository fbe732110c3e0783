// Knowledge-share policies: a policy opens the knowledge owned in its
// source unit to the roles of its target unit, narrowed by paths, types,
// classifications, a minimum clearance and a minimum posture, while it is
// active, unexpired and inside its time window.
//
//   engine.create_ksp(policy);                       // nodes at or under both units, then the store
//   direction_matches(policy, role_address, owner);  // the policy covers the pair of units
//   scope_failure(policy, item, clearance, posture); // "ksp_path_scope", ... or none
//   GovernanceEngine::evaluate_policies(node, owner, item, policies, now, clearance, posture);
//
// create_ksp holds the engine's read lock; a unit with no node at or under
// it (the node's address text equal to the unit's or continuing it with
// "-") is Access RoleNotFound "no nodes found under source address 'D7-R1'"
// (shown "role not found: 'no nodes found under ...'"), the target checked
// second; a store failure is Store. Nothing else is validated: inactive or
// expired policies are stored as given.
//
// evaluate_policies walks the list in order, leaving out a policy that is
// inactive, expired before `now`, outside its window (both bounds
// inclusive), below the item's classification or not covering the pair; the
// first policy whose scopes pass grants ("knowledge share policy 'k' grants
// access"), else the first scope failure is the denial ("knowledge share
// policy 'k' denies access (scope: ksp_path_scope)"), else none. A later
// grant overrides an earlier scope failure.
//
// Scopes, the first failure returned: a path (when shared_paths is set:
// present, no ".." component, equal to an entry or continuing a non-empty
// entry after a "/"; docs admits docs/a, not docs2), the knowledge type
// (exact), the classification set, min_clearance against the role's raw
// max_clearance (the posture does not cap it here), min_authority_level
// against the posture.
//
// Pure apart from create_ksp; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {

// Why a policy takes no part at `now`, in the order they are tested.
enum class PolicyExclusion : std::uint8_t { None, Inactive, Expired, OutsideTimeWindow, AboveCeiling };
PolicyExclusion policy_exclusion(const KnowledgeSharePolicy& policy, const KnowledgeItem& item,
                                 const UtcDateTime& now) noexcept;

bool direction_matches(const KnowledgeSharePolicy& policy, const Address& role_address, const Address& owner_address);

// "ksp_path_scope", "ksp_type_scope", "ksp_classification_scope",
// "ksp_min_clearance", "ksp_min_authority", or none.
std::optional<std::string_view> scope_failure(const KnowledgeSharePolicy& policy, const KnowledgeItem& item,
                                              ClassificationLevel raw_max_clearance, TrustPostureLevel posture);

// Equal, or one a proper prefix of the other, segment by segment.
bool on_one_line(const Address& a, const Address& b) noexcept;
// `unit`'s segments are a prefix of `address`'s (equal included).
bool lies_within(const Address& address, const Address& unit) noexcept;

}  // namespace quorvel::governance
