// Attribute-based access control: policies of an effect, an optional action
// and three ordered condition lists (over subject, resource and environment
// attributes), evaluated against one request under one of two strategies.
//
//   AbacPolicy p{.id = "eng-read", .effect = AbacEffect::Allow, .action = "read",
//                .subject_conditions = {{"department", AbacOperator::Equals, Value("eng")}}};
//   AbacDecision d = evaluate(std::span(&p, 1), AbacStrategy::FirstApplicable,
//                             {.subject = subject, .resource = resource, .action = "read",
//                              .environment = env});
//   d.allowed(); d.reason == "policy 'eng-read' matched with effect Allow"
//
// evaluate() is the one decision: the workflow node, the Python evaluator
// and the combined role-and-attribute check all call it. It never fails: a
// request that no policy applies to is denied by default.
//
// Rules that callers rely on:
// - Attribute lookup is by exact key at the top level ("a.b" is one key).
//   An absent attribute satisfies only is_null.
// - Under DenyOverride a deny policy fails closed: a condition of its that
//   cannot be evaluated (an absent attribute under any operator but is_null
//   and is_not_null; an ordering or between where a value or bound is no
//   number, or NaN) holds, so the deny applies; in an allow policy, and
//   under FirstApplicable, such a condition does not hold.
// - Values compare with abac_values_equal, not Value equality: an integer
//   equals a float within 1e-10; arrays, objects and bytes never compare
//   equal, not even to themselves.
// - not_contains and not_in_list hold on kinds they cannot inspect (a
//   number, a non-array list).
// - A policy with no action and no conditions applies to nothing (the node's
//   reader refuses it outright; a catch-all is spelled action "*").
// - regex_match patterns come from policy data: they run on RE2 (linear in
//   the text), each compiled under a memory budget of kRegexMaxMem bytes,
//   and are kept in one process-wide cache of at most kRegexCacheCapacity
//   patterns, least recently used out. A pattern that does not compile, or
//   is over the budget, never matches.
//
// Thread safety: all functions are pure over their arguments and the
// pattern cache (which has its own lock, never held while matching); any
// number of threads may evaluate one shared policy list at once.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::enterprise::abac {

inline constexpr std::size_t kRegexCacheCapacity = 1024;
inline constexpr std::int64_t kRegexMaxMem = std::int64_t{256} << 10;
inline constexpr double kAbacFloatTolerance = 1e-10;

// In their declared order; spellings as in policy JSON.
enum class AbacOperator : std::uint8_t {
  Equals,
  NotEquals,
  Contains,
  NotContains,
  StartsWith,
  EndsWith,
  GreaterThan,
  GreaterThanOrEqual,
  LessThan,
  LessThanOrEqual,
  InList,
  NotInList,
  RegexMatch,
  Between,
  IsNull,
  IsNotNull,
};
inline constexpr std::size_t kAbacOperatorCount = 16;

// "equals", "not_equals", ..., "is_not_null".
std::string_view operator_spelling(AbacOperator op) noexcept;
// The operator of an exact, case-sensitive spelling.
std::optional<AbacOperator> operator_from_spelling(std::string_view spelling) noexcept;

struct AbacCondition {
  std::string attribute;
  AbacOperator op = AbacOperator::Equals;
  core::Value value;  // Null when the policy gave none
};

enum class AbacEffect : std::uint8_t { Allow, Deny };
// "Allow" or "Deny".
std::string_view effect_display(AbacEffect effect) noexcept;

struct AbacPolicy {
  std::string id;
  std::optional<std::string> description;  // not read by evaluation
  AbacEffect effect = AbacEffect::Deny;
  std::optional<std::string> action;  // "*" means every action
  std::vector<AbacCondition> subject_conditions;
  std::vector<AbacCondition> resource_conditions;
  std::vector<AbacCondition> environment_conditions;
};

enum class AbacStrategy : std::uint8_t { FirstApplicable, DenyOverride };
// "first_applicable" or "deny_override".
std::string_view strategy_spelling(AbacStrategy strategy) noexcept;

// The verdict; Deny carries "denied by ABAC policy '<id>'".
struct AbacOutcome {
  enum class Kind : std::uint8_t { Allow, DefaultDeny, Deny };
  Kind kind = Kind::DefaultDeny;
  std::string deny_text;
  friend bool operator==(const AbacOutcome&, const AbacOutcome&) = default;
};

struct AbacDecision {
  std::string reason;
  std::optional<std::string> matched_policy;  // absent when no policy applied
  AbacOutcome outcome;
  std::optional<AbacEffect> effect;  // absent when no policy applied
  bool allowed() const noexcept { return outcome.kind == AbacOutcome::Kind::Allow; }
};

// One request; the maps are only read, and must outlive the call.
struct AbacRequest {
  const core::ValueMap& subject;
  const core::ValueMap& resource;
  std::string_view action;
  const core::ValueMap& environment;
};

// The decision over `policies` in their order.
AbacDecision evaluate(std::span<const AbacPolicy> policies, AbacStrategy strategy, const AbacRequest& request);

// Whether `policy` applies: its action (if any) matches, then every
// condition holds, subject, resource, environment, each list in order,
// stopping at the first that fails (one that cannot be evaluated fails).
bool is_applicable(const AbacPolicy& policy, const AbacRequest& request);

// The operator's test of a present attribute's value against the
// condition's value.
bool evaluate_condition(AbacOperator op, const core::Value& actual, const core::Value& expected);

// The equality the operators use (see the header comment); the policy
// expression language compares with it too.
bool abac_values_equal(const core::Value& actual, const core::Value& expected) noexcept;

// The order the ordering operators use: two integers as integers, any other
// two numbers as doubles (a NaN is unordered); nullopt unless both are
// numbers.
std::optional<std::partial_ordering> compare_numbers(const core::Value& a, const core::Value& b) noexcept;

// A policy list in its order with its strategy.
class AbacEvaluator {
 public:
  explicit AbacEvaluator(std::vector<AbacPolicy> policies, AbacStrategy strategy = AbacStrategy::FirstApplicable)
      : policies_(std::move(policies)), strategy_(strategy) {}

  const std::vector<AbacPolicy>& policies() const noexcept { return policies_; }
  AbacStrategy strategy() const noexcept { return strategy_; }
  // At the end of the list; ids are not checked for duplicates.
  void add_policy(AbacPolicy policy) { policies_.push_back(std::move(policy)); }

  // The ids of the policies with no action and no condition (which apply
  // to nothing), in list order.
  std::vector<std::string> unconstrained_policy_ids() const;

  AbacDecision evaluate(const AbacRequest& request) const { return abac::evaluate(policies_, strategy_, request); }

 private:
  std::vector<AbacPolicy> policies_;
  AbacStrategy strategy_;
};

// The pattern cache's current number of entries (for tests).
std::size_t regex_cache_size();

}  // namespace quorvel::enterprise::abac
