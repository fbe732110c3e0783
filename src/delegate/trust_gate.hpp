// The delegation trust gate: the fail-closed knowledge access check and the
// effective envelope of several roles, each answering with a value on
// success and a DelegateTrustError (delegate_error.hpp) on refusal, never a
// falsy result.
//
//   auto lookup = clearances_by_role({{"a", clearance_of_a}});
//   auto d = check_virn_access("a", item, TrustPostureLevel::Delegated, org, lookup, policies, bridges);
//   // Ok: the grant (allowed, step_reached, access_path "3a: same_unit", ...)
//   // Err AccessDenied: "VIRN access denied at step 2: access denied"
//   auto snap = effective_multi_role_envelope(role_envelopes, task);
//   // Err EffectiveEnvelope: "effective envelope computation failed: missing ancestor
//   //   envelope: empty envelope chain — cannot compute effective envelope"
//
// check_virn_access runs the governance core's five-step check (steps 0 to
// 4, default deny; GovernanceEngine::evaluate_access) on its inputs alone,
// at `now` (the clock when absent) for both the policies and the bridges; a
// denial of any step keeps only its step and reason. The clearance lookup
// is asked for the requesting role's id (byte for byte, case-sensitive).
//
// Taken for safety: a clearance whose own role_id is not the id it was
// looked up under counts as absent, so a mislabelled entry (a map keyed "a"
// holding b's clearance) never lends one role another's clearance; the
// request then fails closed at step 2 like any role without a clearance.
//
// effective_multi_role_envelope is compute_effective_envelope
// (governance/envelope/composition.hpp): the per-dimension intersection of
// the chain in order, narrowed by a task envelope that may only tighten;
// its EnvelopeError travels in the EffectiveEnvelope kind.
//
// Pure apart from the clock and the snapshot's random envelope id; any
// thread, as long as the lookup is safe to call from it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "delegate/delegate_error.hpp"
#include "governance/access/access_records.hpp"
#include "governance/engine/compiled_org.hpp"
#include "governance/envelope/composition.hpp"

namespace quorvel::delegate {

using governance::CompiledOrg;
using governance::KnowledgeAccessDecision;
using governance::KnowledgeItem;
using governance::KnowledgeSharePolicy;
using governance::RoleClearance;
using governance::TrustPostureLevel;
using governance::VirnBridge;

// A role id to a copy of that role's clearance, or none.
using ClearanceLookup = std::function<std::optional<RoleClearance>(std::string_view role_id)>;

// The clearance stored under exactly the asked id.
ClearanceLookup clearances_by_role(std::unordered_map<std::string, RoleClearance> clearances);

// The grant, or AccessDenied{step_reached, reason}.
Result<KnowledgeAccessDecision, DelegateTrustError> check_virn_access(
    std::string_view role_id, const KnowledgeItem& item, TrustPostureLevel posture, const CompiledOrg& org,
    const ClearanceLookup& clearances, std::span<const KnowledgeSharePolicy> policies,
    std::span<const VirnBridge> bridges, std::optional<common::time::UtcDateTime> now = std::nullopt);

Result<governance::EffectiveEnvelopeSnapshot, DelegateTrustError> effective_multi_role_envelope(
    std::span<const governance::RoleEnvelope> roles, const std::optional<governance::TaskEnvelope>& task,
    governance::EnvelopeClock clock = governance::system_envelope_clock);

}  // namespace quorvel::delegate
