/*
 * Decides whether an ordered list of policies allows one request. evaluate walks the list and asks
 * applies about each policy; applies checks the action, then runs the subject, resource and
 * environment conditions through condition_holds, which looks up the attribute and passes a
 * present, testable value to evaluate_condition. The unevaluable flag travels down this whole path
 * and is true only for deny policies under DenyOverride. The comparison helpers work on their
 * arguments alone; the regex cache is the one state shared between calls.
 */
#include "enterprise/abac/abac_evaluator.hpp"

#include <array>
#include <cmath>
#include <compare>
#include <variant>

#include <re2/re2.h>

#include "common/regex/pattern_cache.hpp"

namespace quorvel::enterprise::abac {

using core::Value;
using core::ValueMap;

namespace {

// Indexed by the numeric value of AbacOperator, and operator_from_spelling casts the index back,
// so the entries must follow the enum's declared order. A list that is too short still compiles
// and leaves empty spellings at its end.
constexpr std::array<std::string_view, kAbacOperatorCount> kSpellings = {
    "equals",       "not_equals", "contains",  "not_contains", "starts_with", "ends_with",
    "greater_than", "greater_than_or_equal",   "less_than",    "less_than_or_equal",
    "in_list",      "not_in_list", "regex_match", "between",   "is_null",     "is_not_null",
};

// Never destroyed: evaluations may run until exit.
common::regex::PatternCache& regex_cache() {
  // The initialisation of a local static is thread-safe, so concurrent first calls still build a
  // single cache.
  static auto* cache =
      new common::regex::PatternCache({.capacity = kRegexCacheCapacity, .max_mem = kRegexMaxMem});
  return *cache;
}

// Writes out only when it returns true. The cast can round integers beyond 2^53, so
// compare_numbers and abac_values_equal deal with integer pairs before they come here.
bool as_number(const Value& v, double& out) noexcept {
  if (const auto* i = v.as_integer()) {
    out = static_cast<double>(*i);
    return true;
  }
  if (const auto* f = v.as_float()) {
    out = *f;
    return true;
  }
  return false;
}

// Values without an order, such as a string and a number, answer false before accept is asked. A
// NaN gives the unordered result, which fails every test against zero, so both 5 > NaN and 5 <=
// NaN are false.
bool ordered(const Value& a, const Value& b, bool (*accept)(std::partial_ordering)) noexcept {
  const auto order = compare_numbers(a, b);
  return order.has_value() && accept(*order);
}

// Uses the tolerant equality, so [1, 2] holds 2.0, while an array nested in the list is never
// found.
bool array_holds(const core::Array& items, const Value& wanted) noexcept {
  for (const Value& item : items) {
    if (abac_values_equal(item, wanted)) return true;
  }
  return false;
}

bool regex_matches(std::string_view text, std::string_view pattern) {
  const auto entry = regex_cache().get(pattern);
  const auto* compiled = std::get_if<common::regex::PatternCache::Compiled>(&entry);
  if (compiled == nullptr) return false;
  // A partial match finds the pattern anywhere in the text: "ab" matches "cabs". A policy that
  // means the whole value has to anchor its pattern with ^ and $.
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), **compiled);
}

// Both ends are included. With [10, 20], the value 20 compares 10 <= 20 and 20 <= 20 and holds;
// with the bounds reversed as [20, 10], no value can satisfy both comparisons.
bool between(const Value& actual, const Value& expected) noexcept {
  const auto* bounds = expected.as_array();
  if (bounds == nullptr || bounds->size() != 2) return false;
  const Value& low = (*bounds)[0];
  const Value& high = (*bounds)[1];
  if (!(low.as_integer() || low.as_float()) || !(high.as_integer() || high.as_float())) return false;
  const auto above = compare_numbers(low, actual);
  const auto below = compare_numbers(actual, high);
  return above.has_value() && below.has_value() && *above <= 0 && *below <= 0;
}

// NaN is the one float refused, since it has no order; infinities pass and compare as usual.
bool is_comparable_number(const Value& v) noexcept {
  if (v.as_integer() != nullptr) return true;
  const double* f = v.as_float();
  return f != nullptr && !std::isnan(*f);
}

// Whether the condition's test can be made at all: not on an absent
// attribute (but by is_null and is_not_null), nor an ordering on anything
// but two numbers other than NaN. Such a test answers false whichever way
// it is asked, which is what an allow needs and a deny must not rely on.
bool evaluable(const AbacCondition& c, const Value* actual) noexcept {
  if (c.op == AbacOperator::IsNull || c.op == AbacOperator::IsNotNull) return true;
  if (actual == nullptr) return false;
  switch (c.op) {
    case AbacOperator::GreaterThan:
    case AbacOperator::GreaterThanOrEqual:
    case AbacOperator::LessThan:
    case AbacOperator::LessThanOrEqual: return is_comparable_number(*actual) && is_comparable_number(c.value);
    case AbacOperator::Between: {
      const auto* bounds = c.value.as_array();
      return is_comparable_number(*actual) && bounds != nullptr && bounds->size() == 2 &&
             is_comparable_number((*bounds)[0]) && is_comparable_number((*bounds)[1]);
    }
    // The remaining operators count as evaluable on any kinds once the attribute is present.
    // starts_with on a number is therefore a plain false, not an unevaluable condition, and does
    // not hold in a deny policy under DenyOverride either.
    default: return true;
  }
}

// `unevaluable` is what a condition that cannot be evaluated answers.
bool condition_holds(const AbacCondition& c, const ValueMap& attributes, bool unevaluable) {
  const Value* actual = attributes.get(c.attribute);
  if (!evaluable(c, actual)) return unevaluable;
  // Only is_null and is_not_null get this far without an attribute. Absence counts as null for
  // them, and returning here keeps the dereference below valid.
  if (actual == nullptr) return c.op == AbacOperator::IsNull;
  return evaluate_condition(c.op, *actual, c.value);
}

// An empty list holds, so a policy with just an action applies to every request for that action.
// The unevaluable answer stands in for single conditions only: if one condition cannot be
// evaluated and counts as true, another that is plainly false still fails the list.
bool all_hold(const std::vector<AbacCondition>& conditions, const ValueMap& attributes, bool unevaluable) {
  for (const AbacCondition& c : conditions) {
    if (!condition_holds(c, attributes, unevaluable)) return false;
  }
  return true;
}

// An action that is present but empty still counts as a constraint, because only the optional
// itself is tested.
bool unconstrained(const AbacPolicy& p) noexcept {
  return !p.action && p.subject_conditions.empty() && p.resource_conditions.empty() &&
         p.environment_conditions.empty();
}

std::string deny_text(const std::string& id) { return "denied by ABAC policy '" + id + "'"; }

}  // namespace

std::string_view operator_spelling(AbacOperator op) noexcept { return kSpellings[static_cast<std::size_t>(op)]; }

std::optional<AbacOperator> operator_from_spelling(std::string_view spelling) noexcept {
  for (std::size_t i = 0; i < kSpellings.size(); ++i) {
    if (kSpellings[i] == spelling) return static_cast<AbacOperator>(i);
  }
  return std::nullopt;
}

std::string_view effect_display(AbacEffect effect) noexcept { return effect == AbacEffect::Allow ? "Allow" : "Deny"; }

std::string_view strategy_spelling(AbacStrategy strategy) noexcept {
  return strategy == AbacStrategy::DenyOverride ? "deny_override" : "first_applicable";
}

std::optional<std::partial_ordering> compare_numbers(const Value& a, const Value& b) noexcept {
  const auto* ia = a.as_integer();
  const auto* ib = b.as_integer();
  // Two integers are compared exactly. As doubles, 9007199254740993 would round to
  // 9007199254740992 and the two would look equal.
  if (ia != nullptr && ib != nullptr) return *ia <=> *ib;
  double x = 0;
  double y = 0;
  if (!as_number(a, x) || !as_number(b, y)) return std::nullopt;
  return x <=> y;
}

bool abac_values_equal(const Value& actual, const Value& expected) noexcept {
  switch (actual.kind()) {
    case core::ValueKind::Null: return expected.is_null();
    case core::ValueKind::Bool: {
      const bool* b = expected.as_bool();
      return b != nullptr && *b == *actual.as_bool();
    }
    // The tolerance applies only when a float is involved; two integers must be identical. An
    // integer 3 equals 3.00000000001, a difference of about 1e-11, but not 3.000000001. The
    // ordering operators have no tolerance, so 3.00000000001 is also greater than 3.
    case core::ValueKind::Integer:
      if (const auto* j = expected.as_integer()) return *actual.as_integer() == *j;
      if (const auto* f = expected.as_float()) {
        return std::fabs(static_cast<double>(*actual.as_integer()) - *f) < kAbacFloatTolerance;
      }
      return false;
    case core::ValueKind::Float: {
      double e = 0;
      // A NaN on either side makes the difference NaN, which is below nothing.
      return as_number(expected, e) && std::fabs(*actual.as_float() - e) < kAbacFloatTolerance;
    }
    case core::ValueKind::String: {
      const auto* s = expected.as_string();
      return s != nullptr && s->view() == actual.as_string()->view();
    }
    case core::ValueKind::Bytes:
    case core::ValueKind::Array:
    case core::ValueKind::Object: return false;
  }
  return false;
}

bool evaluate_condition(AbacOperator op, const Value& actual, const Value& expected) {
  // Each pointer is null when its value is not a string, so the text operators below test both
  // before using them.
  const auto* text = actual.as_string();
  const auto* wanted = expected.as_string();
  switch (op) {
    case AbacOperator::Equals: return abac_values_equal(actual, expected);
    case AbacOperator::NotEquals: return !abac_values_equal(actual, expected);
    case AbacOperator::Contains:
      // For an array attribute the expected value is one element to look for; for a string it is a
      // substring. The array case comes first, so the expected value may then be of any kind.
      if (const auto* items = actual.as_array()) return array_holds(*items, expected);
      return text != nullptr && wanted != nullptr && text->view().find(wanted->view()) != std::string_view::npos;
    case AbacOperator::NotContains:
      if (const auto* items = actual.as_array()) return !array_holds(*items, expected);
      if (text != nullptr && wanted != nullptr) return text->view().find(wanted->view()) == std::string_view::npos;
      return true;
    case AbacOperator::StartsWith:
      return text != nullptr && wanted != nullptr && text->view().starts_with(wanted->view());
    case AbacOperator::EndsWith:
      return text != nullptr && wanted != nullptr && text->view().ends_with(wanted->view());
    case AbacOperator::GreaterThan:
      return ordered(actual, expected, [](std::partial_ordering o) { return o > 0; });
    case AbacOperator::GreaterThanOrEqual:
      return ordered(actual, expected, [](std::partial_ordering o) { return o >= 0; });
    case AbacOperator::LessThan:
      return ordered(actual, expected, [](std::partial_ordering o) { return o < 0; });
    case AbacOperator::LessThanOrEqual:
      return ordered(actual, expected, [](std::partial_ordering o) { return o <= 0; });
    case AbacOperator::InList:
      // The roles swap compared with contains: here the policy's value is the list and the
      // attribute is the item sought in it.
      if (const auto* items = expected.as_array()) return array_holds(*items, actual);
      return false;
    case AbacOperator::NotInList:
      if (const auto* items = expected.as_array()) return !array_holds(*items, actual);
      return true;
    case AbacOperator::RegexMatch:
      return text != nullptr && wanted != nullptr && regex_matches(text->view(), wanted->view());
    case AbacOperator::Between: return between(actual, expected);
    case AbacOperator::IsNull: return actual.is_null();
    case AbacOperator::IsNotNull: return !actual.is_null();
  }
  // Reached only by an op outside the declared enumerators, which then holds for nothing.
  return false;
}

namespace {

// The action is settled before the conditions, so a deny policy whose conditions count as true
// when they cannot be evaluated still applies only to its own action. A policy without an action
// covers all actions, provided it has at least one condition.
bool applies(const AbacPolicy& policy, const AbacRequest& request, bool unevaluable) {
  if (policy.action) {
    if (*policy.action != "*" && *policy.action != request.action) return false;
  } else if (unconstrained(policy)) {
    return false;
  }
  return all_hold(policy.subject_conditions, request.subject, unevaluable) &&
         all_hold(policy.resource_conditions, request.resource, unevaluable) &&
         all_hold(policy.environment_conditions, request.environment, unevaluable);
}

}  // namespace

bool is_applicable(const AbacPolicy& policy, const AbacRequest& request) { return applies(policy, request, false); }

AbacDecision evaluate(std::span<const AbacPolicy> policies, AbacStrategy strategy, const AbacRequest& request) {
  // Points into the caller's policies and is used only within this call. It stays null under
  // FirstApplicable, which returns at its first match.
  const AbacPolicy* first_allow = nullptr;
  for (const AbacPolicy& p : policies) {
    // Under deny_override a deny fails closed: a condition of its that
    // cannot be evaluated holds.
    const bool fail_closed = strategy == AbacStrategy::DenyOverride && p.effect == AbacEffect::Deny;
    if (!applies(p, request, fail_closed)) continue;
    if (strategy == AbacStrategy::FirstApplicable) {
      AbacDecision d;
      d.reason = "policy '" + p.id + "' matched with effect " + std::string(effect_display(p.effect));
      d.matched_policy = p.id;
      d.effect = p.effect;
      d.outcome = p.effect == AbacEffect::Allow ? AbacOutcome{AbacOutcome::Kind::Allow, {}}
                                                : AbacOutcome{AbacOutcome::Kind::Deny, deny_text(p.id)};
      return d;
    }
    if (p.effect == AbacEffect::Deny) {
      AbacDecision d;
      d.reason = "deny override: policy '" + p.id + "' denied access";
      d.matched_policy = p.id;
      d.effect = AbacEffect::Deny;
      d.outcome = AbacOutcome{AbacOutcome::Kind::Deny, deny_text(p.id)};
      return d;
    }
    // An allow cannot be returned yet, because a later deny would still win. For allow A, deny B,
    // allow C, all applying, the answer is B's deny; without B it is an allow that names A, the
    // first one found.
    if (first_allow == nullptr) first_allow = &p;
  }
  AbacDecision d;
  if (first_allow != nullptr) {
    d.reason = "allowed: no deny policies matched";
    d.matched_policy = first_allow->id;
    d.effect = AbacEffect::Allow;
    d.outcome = AbacOutcome{AbacOutcome::Kind::Allow, {}};
    return d;
  }
  // matched_policy and effect stay unset here, which is how a caller tells this denial from one
  // made by a policy.
  d.reason = "no applicable ABAC policy found, denied by default";
  d.outcome = AbacOutcome{AbacOutcome::Kind::DefaultDeny, {}};
  return d;
}

std::vector<std::string> AbacEvaluator::unconstrained_policy_ids() const {
  std::vector<std::string> ids;
  for (const AbacPolicy& p : policies_) {
    // The same predicate that applies uses, so the ids listed here are those of the policies it
    // turns away for having no constraint.
    if (unconstrained(p)) ids.push_back(p.id);
  }
  return ids;
}

std::size_t regex_cache_size() { return regex_cache().size(); }

}  // namespace quorvel::enterprise::abac
