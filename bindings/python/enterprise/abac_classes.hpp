// The attribute-based access classes of the enterprise area:
//
//   AbacPolicy      an immutable policy built step by step (with_action,
//                   with_description, with_{subject,resource,environment}_
//                   condition(attribute, operator, value), is_constrained);
//                   each step returns a new policy
//   AbacEvaluator   policies in order with a strategy, "first_applicable" or
//                   "deny_override" (evaluate, add_policy, policy_count,
//                   unconstrained_policy_ids)
//   AccessDecision  what RbacEvaluator.evaluate_combined answers: allowed
//                   (also its truth value), reason, matched_rule,
//                   evaluation_time_us
//
// The sixteen operators and their spellings are kOperatorSpellings below.
// A policy with no action and no condition applies to nothing. Matching is
// enterprise/abac's: regex conditions run on RE2 (linear in the text) under
// a memory budget, through one pattern cache of bounded size, so a hostile
// pattern is a non-match or a quick answer.
//
// Needs the interpreter lock, which no call gives up; false/nullptr means
// a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "enterprise/abac/abac_evaluator.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

namespace abac = quorvel::enterprise::abac;

struct AbacPolicyClass {
  using Value = abac::AbacPolicy;
  static constexpr const char* kName = "AbacPolicy";
  static frame::ClassSpec spec();
};
using PyAbacPolicy = frame::Class<AbacPolicyClass>;

// Empty only if an update did not complete; every member then raises
// "AbacEvaluator is in an invalid state".
struct AbacEvaluatorClass {
  using Value = std::optional<abac::AbacEvaluator>;
  static constexpr const char* kName = "AbacEvaluator";
  static frame::ClassSpec spec();
};
using PyAbacEvaluator = frame::Class<AbacEvaluatorClass>;

struct AccessDecisionRecord {
  bool allowed = false;
  std::string reason;
  std::optional<std::string> matched_rule;  // "rbac", "abac:<policy id>" or none
  std::uint64_t evaluation_time_us = 0;
};
struct AccessDecisionClass {
  using Value = AccessDecisionRecord;
  static constexpr const char* kName = "AccessDecision";
  static frame::ClassSpec spec();
};
using PyAccessDecision = frame::Class<AccessDecisionClass>;

// The evaluator an AbacEvaluator argument holds; nullptr with RuntimeError
// "AbacEvaluator is in an invalid state" when its slot is empty.
const abac::AbacEvaluator* abac_state(const PyAbacEvaluator::Obj& evaluator);

}  // namespace quorvel::python::enterprise_bindings
