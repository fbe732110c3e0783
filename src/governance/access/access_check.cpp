/*
 * Decides whether a role may read a knowledge item, and separately whether an action may cross
 * between two departments. check_access is the stateful layer: it turns the caller's text into a
 * role, gathers the organisation, policies and bridges under a read lock, and hands them to
 * evaluate_access, which walks a fixed order of steps and returns at the first that decides. A
 * grant for an item with an operation must then pass the circuit breaker and rate limit, run after
 * the lock is released. Decisions are built as plain values through denial, step3_grant and with.
 * verify_bridge_access shares none of that path and answers with a verdict built up from a blocked
 * default.
 */
#include "governance/access/access_check.hpp"

#include <algorithm>
#include <shared_mutex>

#include "core/value/json_writer.hpp"
#include "governance/decision/bridges.hpp"
#include "governance/engine/engine_state.hpp"
#include "governance/envelope/envelope_health.hpp"

namespace quorvel::governance {

namespace {

constexpr std::string_view kPreconditions = "0: preconditions";

// Used by both layers for step 0 refusals, so the failure detail, not the step, tells the causes
// apart.
KnowledgeAccessDecision precondition_denial(std::string reason, std::string failure) {
  auto d = KnowledgeAccessDecision::denial(std::move(reason), 0);
  d.with("step", std::string(kPreconditions)).with("failure", std::move(failure));
  return d;
}

// 1 when a < b, for small unsigned values, without a branch.
std::uint32_t ct_less(std::uint32_t a, std::uint32_t b) noexcept { return (a - b) >> 31; }
// 1 when x != 0, without a branch.
std::uint32_t ct_nonzero(std::uint32_t x) noexcept { return (x | (0u - x)) >> 31; }

// Step 2: true when the clearance admits the item. The three sub-checks
// are all computed and combined with bit operations, so the time taken
// does not tell which of them refused.
bool clearance_admits(const RoleClearance& clearance, const KnowledgeItem& item, TrustPostureLevel posture) {
  // The lower of the two ceilings counts, so a strict posture can reduce a high clearance but a
  // loose one never raises a low clearance.
  const auto effective = static_cast<std::uint32_t>(std::min(posture_ceiling(posture), clearance.max_clearance));
  const auto wanted = static_cast<std::uint32_t>(item.classification);
  const std::uint32_t vetting_refuses =
      ct_nonzero(static_cast<std::uint32_t>(clearance.vetting_status) ^ static_cast<std::uint32_t>(VettingStatus::Active));
  // Equal levels pass. With effective 1 and wanted 3 the subtraction wraps to 0xFFFFFFFE, whose
  // top bit gives 1, a refusal; with 3 and 1 it gives 2, whose top bit is 0.
  const std::uint32_t level_refuses = ct_less(effective, wanted);
  std::uint32_t missing = 0;
  // Runs through every compartment with no early exit, so one missing compartment sets the flag
  // and later ones cannot clear it.
  for (const std::string& compartment : item.compartments) {
    missing |= static_cast<std::uint32_t>(!clearance.compartments.contains(compartment));
  }
  // Strictly above Confidential: a Confidential item may list compartments the role lacks and
  // still pass this sub-check.
  const std::uint32_t compartmented = ct_less(static_cast<std::uint32_t>(ClassificationLevel::Confidential), wanted);
  const std::uint32_t compartments_refuse = compartmented & ct_nonzero(static_cast<std::uint32_t>(item.compartments.size())) & missing;
  return (vetting_refuses | level_refuses | compartments_refuse) == 0;
}

// Looks at every segment, so a role nested below a team counts as being in a team too.
bool has_team(const Address& a) noexcept {
  return std::any_of(a.segments().begin(), a.segments().end(),
                     [](const AddressSegment& s) { return s.node_type == NodeType::Team; });
}

// The size test guards the two index reads here, and also those in team_inherits_department, which
// calls this on both addresses first.
bool department_head_prefix(const Address& a) noexcept {
  const auto& s = a.segments();
  return s.size() >= 2 && s[0].node_type == NodeType::Department && s[1].node_type == NodeType::Role;
}

}  // namespace

// --- the decision record -----------------------------------------------------------

KnowledgeAccessDecision KnowledgeAccessDecision::denial(std::string reason, std::uint8_t step_reached) {
  // Relies on the member defaults: allowed stays false and access_path stays empty, which is how a
  // denial is recognised.
  KnowledgeAccessDecision d;
  d.reason = std::move(reason);
  d.step_reached = step_reached;
  return d;
}

KnowledgeAccessDecision KnowledgeAccessDecision::step3_grant(std::string reason, std::string access_path) {
  KnowledgeAccessDecision d;
  d.reason = std::move(reason);
  d.access_path = std::move(access_path);
  d.allowed = true;
  d.step_reached = 3;
  return d;
}

KnowledgeAccessDecision& KnowledgeAccessDecision::with(std::string key, std::string value) {
  // Keys are unique, so setting "step" twice keeps the later value. Returning the object itself
  // lets calls chain.
  audit_details.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

std::string KnowledgeAccessDecision::to_json() const {
  std::string out = "{\"allowed\":";
  out += allowed ? "true" : "false";
  out += ",\"reason\":";
  core::json::write_string(out, reason);
  // std::to_string widens the 8-bit step to an int, so step 3 is written as the digit 3 and not as
  // a control character.
  out += ",\"step_reached\":" + std::to_string(step_reached) + ",\"access_path\":";
  if (access_path) {
    core::json::write_string(out, *access_path);
  } else {
    out += "null";
  }
  out += ",\"audit_details\":{";
  // Commas go before each entry but the first, so no details gives {} and there is no trailing
  // comma. The map iterates in key order, so equal decisions give equal text.
  bool first = true;
  for (const auto& [key, value] : audit_details) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, key);
    out += ':';
    core::json::write_string(out, value);
  }
  out += "}}";
  return out;
}

// --- sub-path tests ---------------------------------------------------------------

std::optional<std::pair<Address, Address>> same_unit(const Address& role, const Address& owner) {
  auto role_unit = role.containment_unit();
  auto owner_unit = owner.containment_unit();
  // An address without a containment unit matches nothing, so two such addresses are not treated
  // as sharing one.
  if (!role_unit || !owner_unit || !(*role_unit == *owner_unit)) return std::nullopt;
  // The two units are equal here; both are returned so that the caller can record each side in the
  // audit details.
  return std::pair{std::move(*role_unit), std::move(*owner_unit)};
}

bool is_proper_prefix(const Address& shorter, const Address& longer) noexcept {
  // The strict depth test keeps an address from being a proper prefix of itself. Note that
  // lies_within takes the longer address first.
  return shorter.depth() < longer.depth() && lies_within(longer, shorter);
}

bool team_inherits_department(const Address& role, const Address& owner) noexcept {
  // Inheritance runs one way: a team role reads department knowledge, but an owner inside a team
  // is refused, even in the same department.
  if (!has_team(role) || has_team(owner)) return false;
  if (!department_head_prefix(role) || !department_head_prefix(owner)) return false;
  // Only the first two segments are compared, so the owner may sit deeper under the same
  // department and head role, provided no team appears in its address.
  return role.segments()[0] == owner.segments()[0] && role.segments()[1] == owner.segments()[1];
}

// Tests the bridge against the item and the time only. Whether the role and the owner are the
// bridge's two ends is left to the caller.
bool bridge_takes_part(const VirnBridge& bridge, const KnowledgeItem& item, const UtcDateTime& clock_now) {
  if (!is_bridge_usable(bridge, clock_now)) return false;
  // The ceiling is inclusive: an item classified exactly at max_classification may cross.
  if (item.classification > bridge.max_classification) return false;
  // When the bridge restricts paths, an item without a path fails, since it cannot be shown to
  // match. Without read_paths the item's path is not looked at.
  if (bridge.read_paths && (!item.path || !bridge_path_allowed_for_read(bridge, *item.path))) return false;
  return true;
}

// --- the core ---------------------------------------------------------------------

KnowledgeAccessDecision GovernanceEngine::evaluate_access(std::string_view role_id, const KnowledgeItem& item,
                                                          TrustPostureLevel posture, const AccessInputs& in) {
  const std::string role(role_id);
  const OrgNode* node = in.org.node_by_role_id(role_id);
  if (node == nullptr) return precondition_denial("role not found in compiled org: '" + role + "'", "role_not_found");
  if (in.org.org_id != item.org_id) {
    return precondition_denial("org mismatch: role org '" + in.org.org_id + "' != knowledge org '" + item.org_id + "'",
                               "org_mismatch");
  }
  // The compiled organisation never changes, so the node found above is the
  // one the vacancy checks read: a second lookup could never fail
  // ("vacancy_check_role_not_found").
  if (node->suspended) {
    // check_access makes the same two tests earlier, but swaps in an acting occupant afterwards.
    // These catch an occupant who is suspended or vacant in turn, so designations are not followed
    // from one role to the next.
    return precondition_denial("vacant role cannot access knowledge: '" + role + "' (role '" + role +
                                   "' is suspended due to vacant parent with auto_suspend_on_vacancy)",
                               "vacant_role");
  }
  if (node->is_vacant) {
    return precondition_denial(
        "vacant role cannot access knowledge: '" + role + "' (role '" + role + "' is vacant with no acting designation)",
        "vacant_role");
  }

  // Sits before the clearance lookup, so a role with no clearance record can still read public
  // items, at whatever posture.
  if (item.classification == ClassificationLevel::Public) {
    KnowledgeAccessDecision d;
    d.reason = "public knowledge is accessible org-wide";
    d.access_path = "1: public";
    d.allowed = true;
    d.step_reached = 1;
    d.with("step", "1: public_shortcut").with("classification", std::string(kPublicDetail));
    return d;
  }

  auto clearance = in.clearances.get_clearance(node->node_id);
  // A failed lookup, a missing record and a refusing clearance give one identical denial. The
  // order of the tests matters: each makes the next dereference valid.
  if (!clearance || !*clearance || !clearance_admits(**clearance, item, posture)) {
    auto d = KnowledgeAccessDecision::denial("access denied", 2);
    d.with("step", "2: clearance").with("failure", "insufficient_clearance");
    return d;
  }
  // The role's own ceiling, before the posture lowers it. The policy step receives both values
  // separately.
  const ClassificationLevel raw_max_clearance = (*clearance)->max_clearance;

  const Address& at = node->address;
  const Address& owner = item.owner_address;
  // The sub-paths run in order and the first grant returns, so access_path names the earliest
  // match. A role in the owner's unit that is also above the owner is reported as 3a, not 3b.
  if (auto units = same_unit(at, owner)) {
    auto d = KnowledgeAccessDecision::step3_grant("same organizational unit", "3a: same_unit");
    d.with("step", "3a: same_unit").with("role_unit", units->first.render()).with("owner_unit", units->second.render());
    return d;
  }
  // The role must be the shorter address: a supervisor reads downward, and swapping the arguments
  // would let subordinates read upward.
  if (is_proper_prefix(at, owner)) {
    auto d = KnowledgeAccessDecision::step3_grant("downward visibility (supervisor)", "3b: downward");
    d.with("step", "3b: downward").with("role_address", at.render()).with("owner_address", owner.render());
    return d;
  }
  if (team_inherits_department(at, owner)) {
    auto d = KnowledgeAccessDecision::step3_grant("team inherits department knowledge", "3c: t_inherits_d");
    d.with("step", "3c: t_inherits_d");
    return d;
  }
  // An empty result means no policy decided, and only then are the bridges tried.
  if (auto by_policy = evaluate_policies(*node, owner, item, in.policies, in.now, raw_max_clearance, posture)) {
    return std::move(*by_policy);
  }
  for (const VirnBridge& bridge : in.bridges) {
    // An unusable bridge is skipped, not treated as a refusal, so a later one in the list may
    // still grant.
    if (!bridge_takes_part(bridge, item, in.clock_now)) continue;
    // Both ends need exact address equality; a role below or above a bridge's end gains nothing
    // from it.
    const bool a_reads_b = at == bridge.role_a_address && owner == bridge.role_b_address;
    const bool b_reads_a = at == bridge.role_b_address && owner == bridge.role_a_address;
    std::optional<KnowledgeAccessDecision> grant;
    // A unilateral bridge with only b_reads_a true matches neither branch, leaves grant empty, and
    // the loop moves on.
    if (bridge.bilateral && (a_reads_b || b_reads_a)) {
      grant = KnowledgeAccessDecision::step3_grant("bilateral bridge '" + bridge.id + "' grants access", "3e: bridge");
      grant->with("direction", "bilateral");
    } else if (!bridge.bilateral && a_reads_b) {
      grant = KnowledgeAccessDecision::step3_grant("unilateral bridge '" + bridge.id + "' grants access (A->B)",
                                                   "3e: bridge");
      grant->with("direction", "unilateral_a_to_b");
    }
    if (grant) {
      grant->with("step", "3e: bridge").with("bridge_id", bridge.id);
      return std::move(*grant);
    }
  }
  auto d = KnowledgeAccessDecision::denial("no access path found — default deny", 4);
  // The role recorded is the one evaluated, so for a designated vacancy it is the acting occupant,
  // not the role the caller named.
  d.with("step", "4: default_deny").with("role_id", role).with("knowledge_id", item.id);
  return d;
}

// --- the engine layer -------------------------------------------------------------

KnowledgeAccessDecision GovernanceEngine::check_access(std::string_view role_id_text, const KnowledgeItem& item,
                                                       TrustPostureLevel posture,
                                                       std::optional<UtcDateTime> request_time) const {
  auto resolved = resolve_role_identifier(role_id_text);
  if (!resolved) {
    // This denial and the two store failures below carry no audit details, so readers must not
    // assume a "step" key at step 0.
    return KnowledgeAccessDecision::denial("role not found: '" + std::string(role_id_text) + "' — default deny", 0);
  }
  std::string role_id = std::move(*resolved);
  KnowledgeAccessDecision decision;
  // Declared outside the locked block: this shared pointer keeps the organisation alive after the
  // lock is released, and with it the node pointers used by the breaker and rate steps.
  std::shared_ptr<const CompiledOrg> org;
  {
    std::shared_lock lock(state_->mutex);
    org = state_->compiled;
    // Read once, so designation expiry and bridge usability are judged at the same instant. A
    // request_time set to yesterday changes how policies are judged but does not revive a
    // designation that expired today.
    const UtcDateTime clock_now = state_->clock();
    const UtcDateTime now = request_time.value_or(clock_now);
    // An unknown node falls through on purpose; evaluate_access then denies it as role_not_found.
    if (const OrgNode* node = org->node_by_role_id(role_id)) {
      // Tested before vacancy, so a designation does not lift a suspension: for a suspended role
      // none is looked up.
      if (node->suspended) {
        return precondition_denial("role '" + role_id +
                                       "' is suspended due to vacant parent with auto_suspend_on_vacancy — access denied",
                                   "suspended_role");
      }
      if (node->is_vacant) {
        auto designation = state_->vacancies->get_designation(node->address.render());
        // A failed lookup and an absent designation are denied alike.
        if (!designation || !*designation) {
          return precondition_denial(
              "vacant role cannot access knowledge: '" + role_id + "' (role is vacant with no acting designation)",
              "vacant_role");
        }
        if (!is_active(**designation, clock_now)) {
          return precondition_denial(
              "vacant role cannot access knowledge: '" + role_id + "' (designation has expired)",
              "vacant_role_expired_designation");
        }
        // From here the occupant stands in for the vacant role everywhere: its clearance and
        // address decide access, and the breaker and rate limit are applied to its address.
        role_id = (*designation)->acting_occupant;
      }
    }
    auto policies = state_->access_policies->list_ksps();
    if (!policies) return KnowledgeAccessDecision::denial("failed to load KSPs from store — default deny", 0);
    auto bridges = state_->access_policies->list_bridges();
    if (!bridges) return KnowledgeAccessDecision::denial("failed to load bridges from store — default deny", 0);
    // AccessInputs holds references and spans, so the loaded policies and bridges must outlive
    // this call. The decision is an independent value and may leave the block.
    decision = evaluate_access(role_id, item, posture,
                               AccessInputs{*org, *state_->clearances, *policies, *bridges, now, clock_now});
  }
  // Denials return before the controls, so refused requests reach neither the rate limit nor the
  // breaker.
  if (!decision.allowed || !item.knowledge_type) return decision;

  const std::string& operation = *item.knowledge_type;
  // Builds a new denial instead of editing the grant, so no access_path or detail from the granted
  // decision survives in the result.
  const auto control_denial = [&](std::string reason, std::string_view step, std::string failure) {
    auto d = KnowledgeAccessDecision::denial(std::move(reason), 3);
    d.with("step", std::string(step)).with("failure", std::move(failure));
    return d;
  };
  const OrgNode* subject = org->node_by_role_id(role_id);
  if (subject == nullptr) {
    return control_denial("circuit-breaker/rate enforcement could not resolve acting subject '" + role_id +
                              "' — failing closed",
                          "3g: circuit_breaker", "subject_unresolved");
  }
  // A value means the breaker is holding. Checking it first means a held operation is never passed
  // to the rate limit.
  if (auto hold = check_circuit_breaker(subject->address, operation)) {
    auto d = control_denial("circuit breaker holding — " + *hold, "3g: circuit_breaker", "circuit_breaker_open");
    d.with("operation", operation);
    return d;
  }
  // Kept in a variable, not returned at once, because the breaker must be told of the refusal
  // first.
  std::optional<KnowledgeAccessDecision> limited;
  subject = org->node_by_role_id(role_id);
  if (subject == nullptr) {
    // Unreachable while the compiled organisation is immutable; kept fail-closed.
    return control_denial("rate-limit enforcement could not resolve acting subject '" + role_id + "' — failing closed",
                          "3f: rate_limit", "subject_unresolved");
  }
  const RateLimitOutcome outcome = enforce_rate_limit(subject->address, operation);
  // Two outcome kinds deny; anything else leaves limited empty and the grant stands.
  if (outcome.kind == RateLimitOutcome::Kind::Exceeded) {
    limited = control_denial("rate limit exceeded — " + outcome.message, "3f: rate_limit", "rate_limit_exceeded");
  } else if (outcome.kind == RateLimitOutcome::Kind::EnforcementFailed) {
    limited = control_denial("rate-limit enforcement failed for '" + role_id + "' (" + outcome.message +
                                 ") — failing closed",
                             "3f: rate_limit", "rate_limit_enforcement_failed");
  }
  // The last argument marks failure. This call must stay ahead of the return below, or rate
  // refusals would never count towards the breaker.
  record_circuit_outcome(subject->address, operation, limited.has_value());
  if (limited) {
    limited->with("operation", operation);
    return std::move(*limited);
  }
  // The core's grant is returned unchanged, so its details show the access path and nothing of the
  // two controls passed.
  return decision;
}

// --- bridge access ----------------------------------------------------------------

Result<GovernanceVerdict, VirnError> GovernanceEngine::verify_bridge_access(std::string_view source_address,
                                                                            std::string_view target_address,
                                                                            std::string_view action) const {
  // Malformed addresses are the error results of this method; later failures come back as a
  // blocked verdict with a reason.
  auto source = Address::parse(source_address);
  if (!source) return Err(VirnError(std::move(source).error()));
  auto target = Address::parse(target_address);
  if (!target) return Err(VirnError(std::move(target).error()));
  const std::string act(action);
  GovernanceVerdict v;
  v.action = act;
  v.role_address = std::string(source_address);
  // The verdict starts blocked, so a return path that sets only a reason stays blocked. The two
  // approving paths must overwrite both the zone and bridge_check.
  v.zone = GradientZone::Blocked;
  v.details["bridge_check"] = "blocked";
  // Compares the first segment alone, so two roles anywhere in one department are approved. The
  // action is not judged; it is only copied into the verdict and its reason.
  if (source->segments().front() == target->segments().front()) {
    v.zone = GradientZone::AutoApproved;
    v.reason = "action '" + act + "' — same department, no bridge check required";
    v.details["bridge_check"] = "skipped_same_department";
    return v;
  }
  auto lca = compute_bridge_lca(source_address, target_address);
  if (!lca) {
    v.reason = "action '" + act + "' blocked — no common ancestor between '" + std::string(source_address) + "' and '" +
               std::string(target_address) + "', cross-department bridge requires root admin";
    v.details["failure"] = "no_common_ancestor";
    return v;
  }
  const std::string lca_text = lca->render();
  // Held until the method returns, covering both the envelope fetch and the reading of
  // allow_bridge.
  std::shared_lock lock(state_->mutex);
  auto stored = state_->envelopes->get_role_envelope(*lca);
  if (!stored) {
    v.reason = "action '" + act + "' blocked — failed to fetch LCA envelope at '" + lca_text + "'";
    v.details["failure"] = "lca_store_error";
    return v;
  }
  // Added only once the fetch succeeded, so an lca_store_error verdict names the ancestor in its
  // reason but not in its details.
  v.details["lca_address"] = lca_text;
  // The outer result tells whether the store answered, the inner one whether an envelope exists;
  // both cases block, under different failure names.
  if (!*stored) {
    v.reason = "action '" + act + "' blocked — LCA at '" + lca_text +
               "' has no role envelope (fail-closed: bridge access requires explicit allow_bridge)";
    v.details["failure"] = "lca_no_envelope";
    return v;
  }
  if (!(*stored)->allow_bridge) {
    v.reason = "action '" + act + "' blocked — LCA at '" + lca_text +
               "' does not allow bridge access (allow_bridge = false)";
    v.details["failure"] = "bridge_not_allowed";
    v.details["allow_bridge"] = "false";
    return v;
  }
  v.zone = GradientZone::AutoApproved;
  v.reason = "action '" + act + "' — bridge access approved by LCA at '" + lca_text + "'";
  v.details["bridge_check"] = "approved";
  v.details["allow_bridge"] = "true";
  return v;
}

}  // namespace quorvel::governance
