/*
 * Stores bridges between two roles and moves them from Pending to Approved or Rejected. A request
 * computes the endpoints' lowest common ancestor and saves it with the bridge; a later decision
 * reads it back to judge whether the actor ranks high enough. Approval and rejection share one
 * routine, which ends in a conditional write to the policy store. Engine methods work under the
 * shared lock, while the usability and path checks are plain functions of their arguments.
 */
#include "governance/decision/bridges.hpp"

#include <shared_mutex>

#include "governance/envelope/envelope_health.hpp"
#include "governance/engine/engine_state.hpp"
#include "governance/engine/path_patterns.hpp"

namespace quorvel::governance {

namespace {

VirnError invalid_action(std::string reason) { return VirnError(VirnError::InvalidAction{std::move(reason)}); }
VirnError role_not_found(std::string text) { return AccessError(AccessError::RoleNotFound{std::move(text)}); }

bool path_allowed(const std::optional<std::vector<std::string>>& patterns, std::string_view path) {
  // The ".." test comes before the patterns, so it also holds for a bridge without a pattern list,
  // which would otherwise admit every path.
  if (has_parent_component(path)) return false;
  if (!patterns) return true;
  for (const std::string& pattern : *patterns) {
    if (path_pattern_matches(pattern, path)) return true;
  }
  return false;
}

// A prefix test on segments: the actor qualifies when its whole address begins the LCA's address.
// With LCA D1-R1, actor D1-R1 passes, while D1-R1-T1-R1 has four segments against two and fails at
// the length check, which also keeps the loop within l.
bool at_or_above(const Address& actor, const Address& lca) {
  const auto& a = actor.segments();
  const auto& l = lca.segments();
  if (a.size() > l.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == l[i])) return false;
  }
  return true;
}

}  // namespace

bool is_bridge_usable(const VirnBridge& bridge, const UtcDateTime& now) noexcept {
  // A bridge that is still Pending or was Rejected stops here, whatever its dates say.
  if (!bridge.active || bridge.approval_status.kind != BridgeApprovalStatus::Kind::Approved) return false;
  if (bridge.expires_at && now > *bridge.expires_at) return false;
  if (bridge.one_time_use && bridge.used_at) return false;
  // An overdue review suspends the bridge only when the flag is set; without it the bridge stays
  // usable and merely shows up in overdue_bridges.
  if (bridge.suspend_on_overdue && bridge.next_review_at && now > *bridge.next_review_at) return false;
  return true;
}

// Compares whole components, so "a/../b" is caught at its second part while "a/..b" passes. The
// last component has no slash after it and is tested before the loop ends, so "a/.." is caught
// too.
bool has_parent_component(std::string_view path) noexcept {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool bridge_path_allowed_for_read(const VirnBridge& bridge, std::string_view path) {
  return path_allowed(bridge.read_paths, path);
}

bool bridge_path_allowed_for_write(const VirnBridge& bridge, std::string_view path) {
  return path_allowed(bridge.write_paths, path);
}

Result<void, VirnError> GovernanceEngine::create_bridge(VirnBridge bridge) const {
  if (bridge.approval_status.kind != BridgeApprovalStatus::Kind::Approved) {
    return Err(invalid_action("create_bridge only accepts bridges with Approved status (got: " +
                              approval_status_text(bridge.approval_status) +
                              "). Use request_bridge() to create a bridge that requires approval."));
  }
  // Held from the endpoint checks through the save, so a writer needing the exclusive lock cannot
  // change the organisation in between.
  std::shared_lock lock(state_->mutex);
  for (const Address* end : {&bridge.role_a_address, &bridge.role_b_address}) {
    std::string text = end->render();
    if (state_->node(text) == nullptr) return Err(role_not_found(std::move(text)));
  }
  QV_TRY(state_->access_policies->save_bridge(std::move(bridge)));
  return {};
}

Result<std::string, VirnError> GovernanceEngine::request_bridge(VirnBridge bridge) const {
  const std::string a = bridge.role_a_address.render();
  const std::string b = bridge.role_b_address.render();
  {
    // The inner scope releases the lock before compute_bridge_lca, which takes the same lock
    // itself; holding it across that call would lock it twice on one thread.
    std::shared_lock lock(state_->mutex);
    for (const std::string* text : {&a, &b}) {
      if (state_->node(*text) == nullptr) return Err(role_not_found(*text));
    }
  }
  QV_TRY_ASSIGN(Address lca, compute_bridge_lca(a, b));
  // Overwrites whatever status, LCA and approver the caller filled in, so a request cannot arrive
  // already approved.
  bridge.approval_status = BridgeApprovalStatus::pending();
  bridge.lca_address = std::move(lca);
  bridge.approved_by.reset();
  bridge.approved_at.reset();
  // Copied before the bridge is moved into the store, since the id is the return value.
  std::string id = bridge.id;
  std::shared_lock lock(state_->mutex);
  QV_TRY(state_->access_policies->save_bridge(std::move(bridge)));
  return id;
}

Result<Address, VirnError> GovernanceEngine::compute_bridge_lca(std::string_view role_a, std::string_view role_b) const {
  auto a = Address::parse(role_a);
  if (!a) return Err(VirnError(std::move(a).error()));
  auto b = Address::parse(role_b);
  if (!b) return Err(VirnError(std::move(b).error()));
  {
    std::shared_lock lock(state_->mutex);
    // The lookup uses the rendered form of the parsed address, while the error quotes the text as
    // the caller wrote it.
    if (state_->node(a->render()) == nullptr) {
      return Err(role_not_found("role not found at address '" + std::string(role_a) + "'"));
    }
    if (state_->node(b->render()) == nullptr) {
      return Err(role_not_found("role not found at address '" + std::string(role_b) + "'"));
    }
  }
  // Needs no lock, as it works only on the two parsed addresses.
  auto lca = Address::lca(*a, *b);
  if (!lca) {
    return Err(invalid_action("no common ancestor between '" + std::string(role_a) + "' and '" + std::string(role_b) +
                              "' — cross-department bridges require root admin authorization"));
  }
  return std::move(*lca);
}

Result<void, VirnError> GovernanceEngine::approve_bridge(std::string_view bridge_id, std::string_view approver) const {
  return decide_bridge(bridge_id, approver, true, {});
}

Result<void, VirnError> GovernanceEngine::reject_bridge(std::string_view bridge_id, std::string_view rejector,
                                                        std::string_view reason) const {
  return decide_bridge(bridge_id, rejector, false, reason);
}

// Checks run from the bridge's state to the actor's standing to the actor's rank, and the first
// failure returns before anything is written. The reason is stored only on a rejection; approval
// passes an empty one.
Result<void, VirnError> GovernanceEngine::decide_bridge(std::string_view bridge_id, std::string_view actor, bool approve,
                                                        std::string_view reason) const {
  const std::string who = approve ? "approver" : "rejector";
  const std::string verb = approve ? "approve" : "reject";
  const std::string id(bridge_id);
  const std::string actor_text(actor);
  auto actor_address = Address::parse(actor);
  if (!actor_address) return Err(VirnError(std::move(actor_address).error()));
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(std::optional<VirnBridge> found, state_->access_policies->get_bridge(id));
  if (!found) return Err(invalid_action("bridge '" + id + "' not found"));
  VirnBridge bridge = std::move(*found);
  const auto not_pending = [&](const BridgeApprovalStatus& status) {
    return invalid_action("bridge '" + id + "' is not pending approval (status: " + approval_status_text(status) + ")");
  };
  if (bridge.approval_status.kind != BridgeApprovalStatus::Kind::Pending) return Err(not_pending(bridge.approval_status));
  // An error here means no such role, whereas a non-empty value means the role exists but is
  // unusable and needs an acting designation.
  auto unusable = state_->compiled->check_vacancy(actor);
  if (!unusable) return Err(role_not_found(who + " not found at address '" + actor_text + "'"));
  const UtcDateTime now = state_->clock();
  if (!unusable->empty()) {
    auto designation = state_->vacancies->get_designation(actor_text);
    // A failed lookup and a missing designation both fall to the else branch, so a store error
    // refuses the decision instead of letting a vacant role act.
    if (designation && *designation) {
      if (!is_active(**designation, now)) {
        return Err(invalid_action(who + " at address '" + actor_text +
                                  "' is vacant and designation has expired — cannot " + verb + " bridge '" + id + "'"));
      }
    } else {
      return Err(invalid_action(who + " at address '" + actor_text + "' is vacant with no acting designation — cannot " +
                                verb + " bridge '" + id + "'"));
    }
  }
  // Without an LCA there is nothing to measure the actor against, so the decision is refused.
  // Bridges saved by create_bridge have none unless the caller set it, but being Approved they
  // already stop at the pending check.
  if (!bridge.lca_address) {
    return Err(invalid_action("bridge '" + id + "' has no LCA address — cannot validate " + who));
  }
  if (!at_or_above(*actor_address, *bridge.lca_address)) {
    return Err(invalid_action(who + " '" + actor_text + "' is not at or above the LCA '" + bridge.lca_address->render() +
                              "' — insufficient authority to " + verb + " bridge '" + id + "'"));
  }
  if (approve) {
    bridge.approval_status = BridgeApprovalStatus::approved();
    bridge.approved_by = actor_text;
    // The same instant that the designation was checked against, so the recorded approval time
    // matches the time at which authority was judged.
    bridge.approved_at = now;
  } else {
    bridge.approval_status = BridgeApprovalStatus::rejected(std::string(reason));
  }
  // The earlier pending check is not enough, because the shared lock lets another decision run at
  // the same time. The store replaces the bridge only while it is Pending and otherwise hands back
  // the status it found.
  QV_TRY_ASSIGN(std::optional<BridgeApprovalStatus> raced,
                state_->access_policies->update_pending_bridge(id, std::move(bridge)));
  if (raced) return Err(not_pending(*raced));  // another decision landed first
  return {};
}

Result<std::vector<VirnBridge>, VirnError> GovernanceEngine::overdue_bridges() const {
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(std::vector<VirnBridge> bridges, state_->access_policies->list_bridges());
  const UtcDateTime now = state_->clock();
  // The predicate is negated because erase_if removes matches. A bridge without a review date is
  // dropped, and so is one whose review falls exactly at now, since the comparison is strict.
  std::erase_if(bridges, [&](const VirnBridge& b) { return !(b.active && b.next_review_at && *b.next_review_at < now); });
  return bridges;
}

Result<std::vector<VirnBridge>, VirnError> GovernanceEngine::list_bridges() const {
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(std::vector<VirnBridge> bridges, state_->access_policies->list_bridges());
  return bridges;
}

Result<void, VirnError> GovernanceEngine::remove_bridge(const std::string& bridge_id) const {
  std::shared_lock lock(state_->mutex);
  // No lookup comes first, so the answer for an unknown id is whatever the store returns.
  QV_TRY(state_->access_policies->delete_bridge(bridge_id));
  return {};
}

Result<std::vector<KnowledgeSharePolicy>, VirnError> GovernanceEngine::list_ksps() const {
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(std::vector<KnowledgeSharePolicy> policies, state_->access_policies->list_ksps());
  return policies;
}

}  // namespace quorvel::governance
