/*
 * Decides whether knowledge share policies let a role read an item, and stores new policies.
 * evaluate_policies puts each policy through policy_exclusion, direction_matches and scope_failure
 * in that order, and the trace calls the same three functions so that its text follows the same
 * rules. A policy that is excluded or meant for other units is passed over, while one that matches
 * but fails its scope leads to a denial unless another policy grants.
 */
#include "governance/access/knowledge_share.hpp"

#include <algorithm>
#include <shared_mutex>

#include "governance/decision/bridges.hpp"
#include "governance/engine/engine_state.hpp"

namespace quorvel::governance {

namespace {

bool has_node_at_or_under(const CompiledOrg& org, const std::string& unit) {
  if (org.nodes.contains(unit)) return true;
  // The hyphen keeps whole segments apart: for D1 the search starts at "D1-", which finds D1-R1
  // but not D10-R1. The map is sorted, so checking the first key from there is enough.
  const std::string below = unit + "-";
  auto it = org.nodes.lower_bound(below);
  return it != org.nodes.end() && std::string_view(it->first).starts_with(below);
}

bool path_in_scope(const std::vector<std::string>& entries, std::string_view path) {
  for (const std::string& entry : entries) {
    // An empty entry admits nothing, and back() below needs at least one character.
    if (entry.empty()) continue;
    if (entry == path) return true;
    // A prefix has to end at a slash: "docs" and "docs/" both admit "docs/a", but "docs" does not
    // admit "docs2". The size test keeps path[entry.size()] in range.
    if (entry.size() < path.size() && path.starts_with(entry) && (entry.back() == '/' || path[entry.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool lies_within(const Address& address, const Address& unit) noexcept {
  const auto& a = address.segments();
  const auto& u = unit.segments();
  // An address lies within itself, since equal lengths pass. The size test has to come first, or
  // std::equal could read past the end of a.
  return u.size() <= a.size() && std::equal(u.begin(), u.end(), a.begin());
}

bool on_one_line(const Address& a, const Address& b) noexcept {
  // True when one address is a prefix of the other, whichever is given first.
  return a.depth() <= b.depth() ? lies_within(b, a) : lies_within(a, b);
}

PolicyExclusion policy_exclusion(const KnowledgeSharePolicy& policy, const KnowledgeItem& item,
                                 const UtcDateTime& now) noexcept {
  if (!policy.is_active) return PolicyExclusion::Inactive;
  // The comparison is strict, so a policy still holds at the exact moment it expires.
  if (policy.expires_at && *policy.expires_at < now) return PolicyExclusion::Expired;
  if (policy.conditions && policy.conditions->time_window && !policy.conditions->time_window->admits(now)) {
    return PolicyExclusion::OutsideTimeWindow;
  }
  if (item.classification > policy.max_classification) return PolicyExclusion::AboveCeiling;
  return PolicyExclusion::None;
}

bool direction_matches(const KnowledgeSharePolicy& policy, const Address& role_address, const Address& owner_address) {
  // An address is covered when it lies in the unit, or when its own containment unit is above,
  // below or equal to that unit. Without a containment unit only the first route counts.
  const auto covered = [](const Address& address, const Address& unit) {
    if (lies_within(address, unit)) return true;
    auto own_unit = address.containment_unit();
    return own_unit && on_one_line(*own_unit, unit);
  };
  return covered(owner_address, policy.source_unit_address) && covered(role_address, policy.target_unit_address);
}

std::optional<std::string_view> scope_failure(const KnowledgeSharePolicy& policy, const KnowledgeItem& item,
                                              ClassificationLevel raw_max_clearance, TrustPostureLevel posture) {
  if (!policy.shared_paths.empty()) {
    // Parent components are refused before the prefix comparison, because "docs/../x" would
    // otherwise match "docs/".
    if (!item.path || has_parent_component(*item.path) || !path_in_scope(policy.shared_paths, *item.path)) {
      return "ksp_path_scope";
    }
  }
  // An empty list sets no limit. Once types are listed, an item without a type fails.
  if (!policy.shared_types.empty() && (!item.knowledge_type || !policy.shared_types.contains(*item.knowledge_type))) {
    return "ksp_type_scope";
  }
  if (!policy.shared_classifications.empty() && !policy.shared_classifications.contains(item.classification)) {
    return "ksp_classification_scope";
  }
  if (policy.min_clearance && raw_max_clearance < *policy.min_clearance) return "ksp_min_clearance";
  if (policy.min_authority_level && posture < *policy.min_authority_level) return "ksp_min_authority";
  return std::nullopt;
}

std::optional<KnowledgeAccessDecision> GovernanceEngine::evaluate_policies(
    const OrgNode& role, const Address& owner, const KnowledgeItem& item,
    std::span<const KnowledgeSharePolicy> policies, const UtcDateTime& now, ClassificationLevel raw_max_clearance,
    TrustPostureLevel posture) {
  // Keeps the first scope failure while later policies are tried. Returning nullopt means no
  // policy matched the pair, which differs from a denial.
  std::optional<KnowledgeAccessDecision> remembered;
  for (const KnowledgeSharePolicy& policy : policies) {
    if (policy_exclusion(policy, item, now) != PolicyExclusion::None) continue;
    if (!direction_matches(policy, role.address, owner)) continue;
    auto failure = scope_failure(policy, item, raw_max_clearance, posture);
    if (!failure) {
      auto grant = KnowledgeAccessDecision::step3_grant("knowledge share policy '" + policy.id + "' grants access",
                                                        "3d: ksp");
      grant.with("step", "3d: ksp").with("ksp_id", policy.id);
      return grant;
    }
    if (!remembered) {
      remembered = KnowledgeAccessDecision::denial(
          "knowledge share policy '" + policy.id + "' denies access (scope: " + std::string(*failure) + ")", 3);
      remembered->with("step", "3d: ksp").with("ksp_id", policy.id).with("failure", std::string(*failure));
    }
  }
  return remembered;
}

Result<void, VirnError> GovernanceEngine::create_ksp(KnowledgeSharePolicy policy) const {
  std::shared_lock lock(state_->mutex);
  const std::string source = policy.source_unit_address.render();
  // Both ends must lead to at least one node, at the address or below it, before anything is
  // saved.
  if (!has_node_at_or_under(*state_->compiled, source)) {
    return Err(VirnError(AccessError(AccessError::RoleNotFound{"no nodes found under source address '" + source + "'"})));
  }
  const std::string target = policy.target_unit_address.render();
  if (!has_node_at_or_under(*state_->compiled, target)) {
    return Err(VirnError(AccessError(AccessError::RoleNotFound{"no nodes found under target address '" + target + "'"})));
  }
  QV_TRY(state_->access_policies->save_ksp(std::move(policy)));
  return {};
}

}  // namespace quorvel::governance
