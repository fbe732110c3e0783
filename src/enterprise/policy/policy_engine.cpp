/*
 * Keeps the current policies and their replaced versions in two maps under the same ids, and turns
 * a policy plus a request context into a decision. Policies enter through add_policy or
 * reload_policy, and both parse every custom expression before storing anything. Reload and
 * rollback move policies between the current slot and the history of that id. Evaluation changes
 * neither map: each rule is reduced to pass or fail, the policy's combination strategy turns the
 * results into a decision, and evaluate_all stops at the first policy that does not allow.
 */
#include "enterprise/policy/policy_engine.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "enterprise/policy/policy_expression.hpp"

namespace quorvel::enterprise::policy {

namespace {

// The star counts only as the whole pattern: "doc*" matches nothing but the literal text "doc*".
bool wildcard_or_equal(std::string_view pattern, std::string_view value) noexcept {
  return pattern == "*" || pattern == value;
}

bool rule_passes(const PolicyRule& rule, const EvaluationContext& ctx) {
  if (const auto* r = std::get_if<RbacRule>(&rule)) {
    const auto& roles = ctx.user.roles;
    return std::find(roles.begin(), roles.end(), r->role) != roles.end() && wildcard_or_equal(r->resource, ctx.resource) &&
           wildcard_or_equal(r->action, ctx.action);
  }
  if (const auto* a = std::get_if<AbacRule>(&rule)) {
    if (!wildcard_or_equal(a->resource, ctx.resource)) return false;
    const core::Value* actual = ctx.user.attributes.get(a->attribute);
    // An attribute the user lacks fails the rule, whatever value the rule asks for.
    return actual != nullptr && *actual == a->value;
  }
  const auto& custom = std::get<CustomRule>(rule);
  auto outcome = evaluate_expression(custom.expression, ctx);
  if (!outcome) {
    common::log::warn(kPolicyEngineTarget, "custom expression evaluation failed, treating as deny",
                      {{"expression", custom.expression}, {"error", outcome.error().to_string()}});
    // The error ends here as an ordinary failed rule, so under any_must_pass another rule can
    // still allow the request.
    return false;
  }
  return *outcome;
}

// The first Custom rule whose expression does not parse, as the engine
// reports it.
Result<void, EnterpriseError> check_expressions(const Policy& policy) {
  // Only custom rules hold text to parse. The first bad one ends the check, and the message names
  // the policy's own id, which on a reload may differ from the id being replaced.
  for (const PolicyRule& rule : policy.rules) {
    const auto* custom = std::get_if<CustomRule>(&rule);
    if (custom == nullptr) continue;
    auto checked = validate_expression(custom->expression);
    if (!checked) {
      return Err(EnterpriseError::policy_expression("policy '" + policy.id +
                                                    "' has invalid expression: " + checked.error().to_string()));
    }
  }
  return {};
}

const std::vector<Policy>& no_versions() {
  // One shared empty list that lives as long as the program, so policy_versions can return a
  // reference even for an id without history.
  static const std::vector<Policy> empty;
  return empty;
}

}  // namespace

std::string PolicyDecision::to_debug_string() const {
  switch (kind) {
    case Kind::Allow: return "Allow";
    case Kind::Deny: return "Deny(" + common::quoted(reason) + ")";
    case Kind::NoDecision: break;
  }
  switch (no_decision.kind) {
    case NoDecisionReason::Kind::NoPoliciesConfigured: return "NoDecision(NoPoliciesConfigured)";
    case NoDecisionReason::Kind::PolicyNotFound:
      return "NoDecision(PolicyNotFound(" + common::quoted(no_decision.policy_id) + "))";
    case NoDecisionReason::Kind::PolicyHasNoRules: break;
  }
  return "NoDecision(PolicyHasNoRules(" + common::quoted(no_decision.policy_id) + "))";
}

PolicyDecision evaluate_policy(const Policy& policy, const EvaluationContext& context) {
  // This must come before the strategies: with no rules there is no failed rule, and all_must_pass
  // would answer Allow.
  if (policy.rules.empty()) {
    return PolicyDecision::none({NoDecisionReason::Kind::PolicyHasNoRules, policy.id});
  }
  std::size_t passed = 0;
  std::optional<std::size_t> first_failed;
  // The loop runs to the end even after a failure, because majority_pass needs the full count of
  // passed rules.
  for (std::size_t i = 0; i < policy.rules.size(); ++i) {
    if (rule_passes(policy.rules[i], context)) {
      ++passed;
    } else if (!first_failed) {
      first_failed = i;
    }
  }
  const std::size_t total = policy.rules.size();
  switch (policy.combination) {
    case CombinationStrategy::AllMustPass:
      if (!first_failed) return PolicyDecision::allow();
      return PolicyDecision::deny("policy '" + policy.id + "' denied: rule " + std::to_string(*first_failed) +
                                  " failed (all_must_pass)");
    case CombinationStrategy::AnyMustPass:
      if (passed >= 1) return PolicyDecision::allow();
      return PolicyDecision::deny("policy '" + policy.id + "' denied: no rules passed (any_must_pass)");
    case CombinationStrategy::MajorityPass: break;
  }
  // Doubling the count keeps the test in whole numbers, with no rounding: 3 of 5 gives 6 > 5 and
  // allows, 2 of 5 gives 4 > 5 and denies.
  if (2 * passed > total) return PolicyDecision::allow();
  return PolicyDecision::deny("policy '" + policy.id + "' denied: " + std::to_string(passed) + "/" +
                              std::to_string(total) + " rules passed (majority_pass requires >50%)");
}

Result<void, EnterpriseError> PolicyEngine::add_policy(Policy policy) {
  // The id is checked first, so a duplicate is reported as such even when its expressions are also
  // invalid.
  if (policies_.contains(policy.id)) return Err(EnterpriseError::policy_already_exists(policy.id));
  QV_TRY(check_expressions(policy));
  common::log::info(kPolicyEngineTarget, "policy added",
                    {{"policy_id", policy.id},
                     {"version", policy.version},
                     {"name", policy.name},
                     {"rule_count", std::to_string(policy.rules.size())}});
  // The key is copied out before the policy is moved into the map, so it does not depend on the
  // moved-from object.
  std::string id = policy.id;
  policies_.emplace(std::move(id), std::move(policy));
  return {};
}

Result<void, EnterpriseError> PolicyEngine::load_from_json(std::string_view text) {
  auto policy = Policy::from_json(text);
  if (!policy) return Err(EnterpriseError::policy_definition("invalid JSON: " + policy.error().to_string()));
  return add_policy(std::move(*policy));
}

Result<void, EnterpriseError> PolicyEngine::remove_policy(std::string_view id) {
  auto it = policies_.find(id);
  if (it == policies_.end()) return Err(EnterpriseError::policy_not_found(std::string(id)));
  policies_.erase(it);
  // The history goes with the policy, so a policy added later under this id starts with no
  // versions to roll back to.
  if (auto v = versions_.find(id); v != versions_.end()) versions_.erase(v);
  common::log::info(kPolicyEngineTarget, "policy removed", {{"policy_id", std::string(id)}});
  return {};
}

Result<void, EnterpriseError> PolicyEngine::reload_policy(std::string_view id, Policy replacement) {
  auto it = policies_.find(id);
  if (it == policies_.end()) return Err(EnterpriseError::policy_not_found(std::string(id)));
  QV_TRY(check_expressions(replacement));
  auto history = versions_.find(id);
  // The history entry is created only after the replacement has passed its check, so a refused
  // reload leaves no empty entry behind.
  if (history == versions_.end()) history = versions_.emplace(std::string(id), std::vector<Policy>{}).first;
  common::log::info(kPolicyEngineTarget, "policy reloaded",
                    {{"policy_id", std::string(id)},
                     {"old_version", it->second.version},
                     {"new_version", replacement.version}});
  // The log call above reads the old version label, so it has to run before this move. Appending
  // at the end is what keeps the history ordered from oldest to newest.
  history->second.push_back(std::move(it->second));
  it->second = std::move(replacement);
  return {};
}

Result<void, EnterpriseError> PolicyEngine::rollback_policy(std::string_view id, std::string_view version) {
  auto it = policies_.find(id);
  if (it == policies_.end()) return Err(EnterpriseError::policy_not_found(std::string(id)));
  auto history = versions_.find(id);
  std::vector<Policy>::iterator found{};
  if (history != versions_.end()) {
    found = std::find_if(history->second.begin(), history->second.end(),
                         [&](const Policy& p) { return p.version == version; });
  }
  // `found` is meaningful only when a history exists; the first test short-circuits so that it is
  // never compared otherwise.
  if (history == versions_.end() || found == history->second.end()) {
    return Err(EnterpriseError::policy_version_not_found(std::string(id), std::string(version)));
  }
  common::log::info(kPolicyEngineTarget, "policy rolled back",
                    {{"policy_id", std::string(id)},
                     {"rollback_to", std::string(version)},
                     {"current_version", it->second.version}});
  // The match is moved out before the erase, which invalidates `found`. With history [1, 2] and
  // current 3, a rollback to 1 leaves history [2, 3] and current 1.
  Policy restored = std::move(*found);
  history->second.erase(found);
  history->second.push_back(std::move(it->second));
  it->second = std::move(restored);
  return {};
}

const Policy* PolicyEngine::get_policy(std::string_view id) const {
  auto it = policies_.find(id);
  return it == policies_.end() ? nullptr : &it->second;
}

std::vector<const Policy*> PolicyEngine::list_policies() const {
  std::vector<const Policy*> out;
  out.reserve(policies_.size());
  // The pointers refer to the map's own elements, so they are not owned by the caller and dangle
  // once their policy is removed.
  for (const auto& [id, policy] : policies_) out.push_back(&policy);
  return out;
}

const std::vector<Policy>& PolicyEngine::policy_versions(std::string_view id) const {
  auto it = versions_.find(id);
  return it == versions_.end() ? no_versions() : it->second;
}

PolicyDecision PolicyEngine::evaluate(std::string_view id, const EvaluationContext& context) const {
  const Policy* policy = get_policy(id);
  if (policy == nullptr) {
    common::log::warn(kPolicyEngineTarget, "policy not found during evaluation", {{"policy_id", std::string(id)}});
    return PolicyDecision::none({NoDecisionReason::Kind::PolicyNotFound, std::string(id)});
  }
  return evaluate_policy(*policy, context);
}

PolicyDecision PolicyEngine::evaluate_all(const EvaluationContext& context) const {
  // Without this test an empty engine would skip the loop and reach the Allow at the end.
  if (policies_.empty()) return PolicyDecision::none({NoDecisionReason::Kind::NoPoliciesConfigured, {}});
  // The map is ordered by id bytes: a fixed order on every run.
  for (const auto& [id, policy] : policies_) {
    PolicyDecision d = evaluate_policy(policy, context);
    // NoDecision stops the walk just as Deny does, so a single policy without rules keeps the
    // whole set from allowing.
    if (!d.allowed()) {
      // The level is tested first so that the decision text is built only when it will be logged.
      if (common::log::enabled(common::log::Level::Debug)) {
        common::log::debug(kPolicyEngineTarget, "evaluate_all: not allowed by policy",
                           {{"policy_id", policy.id}, {"decision", d.to_debug_string()}});
      }
      return d;
    }
  }
  return PolicyDecision::allow();
}

}  // namespace quorvel::enterprise::policy
