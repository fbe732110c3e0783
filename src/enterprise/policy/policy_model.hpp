// The records of the policy engine: a Policy with its ordered rules and how
// their outcomes combine, and the EvaluationContext a policy is evaluated
// against; and the one external form of a policy, the JSON document that
// Policy::from_json reads (nothing writes a policy back as JSON).
//
//   {"id": "p1", "version": "1.0", "name": "Docs", "description": null,
//    "rules": [{"type": "rbac", "role": "admin", "resource": "*", "action": "read"},
//              {"type": "abac", "attribute": "clearance", "value": 3, "resource": "docs"},
//              {"type": "custom", "expression": "user.level >= 3 AND env.region == \"eu\""}],
//    "combination": "all_must_pass",
//    "created_at": "2026-01-01T12:00:00+02:00", "updated_at": "2026-01-01T10:00:00Z"}
//
// Every key but "description" (text, null or absent) is required; other
// keys are ignored; a repeated key is refused. The same eight fields may be
// given as an array in that order. A rule's "type" is "rbac", "abac" or
// "custom" and its fields sit beside it (keys of other kinds are ignored).
// "combination" is exact (no default, no other case). Times are RFC 3339
// with any offset, stored in UTC. An abac "value" is any JSON value: 1 is
// an integer, 1.0 a float, and they differ for the rule's Value equality.
// Failures are the JSON reader's errors (reason, line and column).
//
// Plain values; safe to share between threads when not being changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/json.hpp"
#include "core/value/value.hpp"

namespace quorvel::enterprise::policy {

// The user must hold `role` (literally), and resource and action must be
// the context's or "*".
struct RbacRule {
  std::string role;
  std::string resource;
  std::string action;
};

// The user's attribute `attribute` must equal `value` (Value equality), and
// resource must be the context's or "*".
struct AbacRule {
  std::string attribute;
  core::Value value;
  std::string resource;
};

// An expression of the policy language (policy_expression.hpp) that must
// evaluate to true.
struct CustomRule {
  std::string expression;
};

using PolicyRule = std::variant<RbacRule, AbacRule, CustomRule>;

enum class CombinationStrategy : std::uint8_t { AllMustPass, AnyMustPass, MajorityPass };
// "all_must_pass", "any_must_pass", "majority_pass".
std::string_view combination_spelling(CombinationStrategy strategy) noexcept;

struct Policy {
  std::string id;
  std::string version;  // a free label, only ever compared
  std::string name;
  std::optional<std::string> description;
  std::vector<PolicyRule> rules;
  CombinationStrategy combination = CombinationStrategy::AllMustPass;
  common::time::UtcDateTime created_at;
  common::time::UtcDateTime updated_at;

  // Version "1.0", no rules, AllMustPass, both times the current UTC time
  // (read once).
  static Policy make(std::string id, std::string name);
  Policy with_version(std::string version) &&;
  Policy with_description(std::string description) &&;

  static Result<Policy, core::json::Error> from_json(std::string_view text);
};

struct ContextUser {
  std::string user_id;
  std::vector<std::string> roles;  // in the order added, repeats kept
  core::ValueMap attributes;

  static ContextUser make(std::string user_id) { return ContextUser{std::move(user_id), {}, {}}; }
  ContextUser with_role(std::string role) &&;
  ContextUser with_attribute(std::string_view key, core::Value value) &&;
};

struct EvaluationContext {
  ContextUser user;
  std::string resource;
  std::string action;
  core::ValueMap environment;

  static EvaluationContext make(ContextUser user, std::string resource, std::string action) {
    return EvaluationContext{std::move(user), std::move(resource), std::move(action), {}};
  }
  EvaluationContext with_environment(std::string_view key, core::Value value) &&;
};

}  // namespace quorvel::enterprise::policy
