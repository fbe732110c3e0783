/*
 * Puts the governance engine's access check and envelope composition behind results that carry a
 * DelegateTrustError. check_virn_access wraps the caller's lookup function in a read-only
 * clearance store that lives for one call, hands it to the engine with the policies and bridges,
 * and turns a decision that is not allowed into an error. effective_multi_role_envelope passes its
 * inputs straight on and rewraps only the error.
 */
#include "delegate/trust_gate.hpp"

#include <utility>
#include <vector>

#include "governance/engine/governance_engine.hpp"
#include "governance/store/governance_stores.hpp"

namespace quorvel::delegate {

namespace {

using governance::StoreError;
using governance::StoreResult;

// The core reads clearances through a store; this one answers from the
// caller's lookup and is never written to.
class LookupClearanceStore final : public governance::ClearanceStore {
 public:
  explicit LookupClearanceStore(const ClearanceLookup& lookup) : lookup_(lookup) {}

  StoreResult<std::optional<RoleClearance>> get_clearance(const std::string& role_id) const override {
    // Calling an empty std::function throws, so a lookup that was never set reads as a role
    // without a clearance.
    if (!lookup_) return std::optional<RoleClearance>();
    std::optional<RoleClearance> found = lookup_(role_id);
    // A clearance filed under another role's id is not this role's.
    if (found && found->role_id != role_id) return std::optional<RoleClearance>();
    return found;
  }
  StoreResult<void> save_clearance(RoleClearance) override { return Err(read_only()); }
  StoreResult<void> remove_clearance(const std::string&) override { return Err(read_only()); }
  StoreResult<std::vector<RoleClearance>> list_clearances() const override { return std::vector<RoleClearance>(); }

 private:
  static StoreError read_only() { return StoreError(StoreError::DatabaseError{"clearance lookup is read-only"}); }
  // Held by reference, so the store must not outlive the lookup it was built from.
  const ClearanceLookup& lookup_;
};

}  // namespace

ClearanceLookup clearances_by_role(std::unordered_map<std::string, RoleClearance> clearances) {
  // The closure owns the map, so the lookup stays valid after the caller's map is gone; copying
  // the std::function copies the map with it.
  return [map = std::move(clearances)](std::string_view role_id) -> std::optional<RoleClearance> {
    auto it = map.find(std::string(role_id));
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
}

Result<KnowledgeAccessDecision, DelegateTrustError> check_virn_access(
    std::string_view role_id, const KnowledgeItem& item, TrustPostureLevel posture, const CompiledOrg& org,
    const ClearanceLookup& clearances, std::span<const KnowledgeSharePolicy> policies,
    std::span<const VirnBridge> bridges, std::optional<common::time::UtcDateTime> now) {
  // Fixed once, so that now and clock_now below are the same instant even when the time comes from
  // the clock.
  const common::time::UtcDateTime at = now ? *now : governance::system_envelope_clock();
  const LookupClearanceStore store(clearances);
  const governance::AccessInputs inputs{
      .org = org, .clearances = store, .policies = policies, .bridges = bridges, .now = at, .clock_now = at};
  KnowledgeAccessDecision decision = governance::GovernanceEngine::evaluate_access(role_id, item, posture, inputs);
  if (!decision.allowed) {
    return Err(DelegateTrustError(DelegateTrustError::AccessDenied{decision.step_reached, std::move(decision.reason)}));
  }
  return decision;
}

Result<governance::EffectiveEnvelopeSnapshot, DelegateTrustError> effective_multi_role_envelope(
    std::span<const governance::RoleEnvelope> roles, const std::optional<governance::TaskEnvelope>& task,
    governance::EnvelopeClock clock) {
  auto snapshot = governance::compute_effective_envelope(roles, task, clock);
  if (!snapshot) return Err(DelegateTrustError(DelegateTrustError::EffectiveEnvelope{std::move(snapshot.error())}));
  return std::move(*snapshot);
}

}  // namespace quorvel::delegate
