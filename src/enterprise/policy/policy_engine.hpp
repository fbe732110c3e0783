// PolicyEngine: a set of policies keyed by id, every replaced version of
// each kept for rollback, and the access question: does one policy, or
// every policy together, allow a request (EvaluationContext)?
//
//   PolicyEngine engine;
//   engine.load_from_json(text);                    // or add_policy(Policy)
//   PolicyDecision d = engine.evaluate("p1", ctx);  // Allow, Deny(reason), NoDecision
//
// Evaluating a policy judges every rule in order (no early exit): rbac (the
// role held literally; resource and action equal or "*"), abac (the user's
// attribute equal to the rule's value by Value equality, so 3 is not 3.0;
// resource equal or "*"), custom (the expression, parsed afresh; a failure
// to evaluate counts as a failed rule and is logged). Then: all_must_pass
// denies naming the first failed rule (from 0); any_must_pass needs one;
// majority_pass needs strictly more than half (2 of 4 is a denial). A
// policy without rules gives NoDecision(PolicyHasNoRules).
//
// evaluate_all walks the policies in ascending byte order of their ids, so
// the same engine and context give the same decision on every run: the
// first decision that is not Allow is the answer.
//
// Every mutating operation checks everything before it changes anything,
// so a failed call leaves the engine as it was. reload_policy stores the
// replacement under the given id whatever its own id says (its denials name
// its own id); rollback_policy restores the oldest earlier version of that
// label and moves the current one to the end of the history; restored
// versions are not validated again.
//
// Events on target kPolicyEngineTarget: info "policy added", "policy
// removed", "policy reloaded", "policy rolled back"; warn "policy not found
// during evaluation", "custom expression evaluation failed, treating as
// deny"; debug "evaluate_all: not allowed by policy".
//
// Concurrency: no lock of its own. The const operations may run side by
// side on any number of threads; a mutation needs sole access, which the
// owner grants (the Python class refuses rather than waits).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "enterprise/error/enterprise_error.hpp"
#include "enterprise/policy/policy_model.hpp"

namespace quorvel::enterprise::policy {

inline constexpr std::string_view kPolicyEngineTarget = "quorvel_enterprise::policy::engine";

struct NoDecisionReason {
  enum class Kind : std::uint8_t { NoPoliciesConfigured, PolicyNotFound, PolicyHasNoRules };
  Kind kind = Kind::NoPoliciesConfigured;
  std::string policy_id;  // PolicyNotFound: the id asked for; PolicyHasNoRules: the policy's id
  friend bool operator==(const NoDecisionReason&, const NoDecisionReason&) = default;
};

struct PolicyDecision {
  enum class Kind : std::uint8_t { Allow, Deny, NoDecision };
  Kind kind = Kind::Allow;
  std::string reason;         // Deny
  NoDecisionReason no_decision;  // NoDecision

  static PolicyDecision allow() { return {}; }
  static PolicyDecision deny(std::string reason) { return {Kind::Deny, std::move(reason), {}}; }
  static PolicyDecision none(NoDecisionReason why) { return {Kind::NoDecision, {}, std::move(why)}; }

  bool allowed() const noexcept { return kind == Kind::Allow; }
  // Allow, Deny("..."), NoDecision(NoPoliciesConfigured),
  // NoDecision(PolicyNotFound("p")), NoDecision(PolicyHasNoRules("p")).
  std::string to_debug_string() const;
  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

class PolicyEngine {
 public:
  // PolicyAlreadyExists, or PolicyExpression "policy '<id>' has invalid
  // expression: Policy expression error: <message>".
  Result<void, EnterpriseError> add_policy(Policy policy);
  // PolicyDefinition "invalid JSON: <reader's message>", then as add_policy.
  Result<void, EnterpriseError> load_from_json(std::string_view text);
  // PolicyNotFound.
  Result<void, EnterpriseError> remove_policy(std::string_view id);
  // PolicyNotFound, or PolicyExpression naming the replacement's own id.
  Result<void, EnterpriseError> reload_policy(std::string_view id, Policy replacement);
  // PolicyNotFound, or PolicyVersionNotFound (the current version is not
  // searched).
  Result<void, EnterpriseError> rollback_policy(std::string_view id, std::string_view version);

  // Null when absent; valid until the engine is changed.
  const Policy* get_policy(std::string_view id) const;
  // The current versions, in ascending order of id.
  std::vector<const Policy*> list_policies() const;
  // The earlier versions, oldest first; empty when none or absent.
  const std::vector<Policy>& policy_versions(std::string_view id) const;

  PolicyDecision evaluate(std::string_view id, const EvaluationContext& context) const;
  PolicyDecision evaluate_all(const EvaluationContext& context) const;

 private:
  std::map<std::string, Policy, std::less<>> policies_;
  std::map<std::string, std::vector<Policy>, std::less<>> versions_;
};

// One policy's decision (a policy without rules gives NoDecision).
PolicyDecision evaluate_policy(const Policy& policy, const EvaluationContext& context);

}  // namespace quorvel::enterprise::policy
