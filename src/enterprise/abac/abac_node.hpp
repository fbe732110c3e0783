// ABACPermissionEvaluatorNode: an attribute-based access decision inside a
// workflow. Inputs `subject`, `resource` (objects), `action` (text),
// `environment` (object, optional) and `policies` (array of policy objects);
// outputs `allowed`, `effect` ("Allow" or "Deny"), `matched_policy` (only
// when a policy decided) and `reason`. Configuration: `strategy`; exactly
// "deny_override" selects DenyOverride, anything else FirstApplicable.
//
// Policy JSON (other keys ignored):
//   {"id": "p", "effect": "allow", "action": "read",
//    "subject_conditions": [{"attribute": "dept", "operator": "equals", "value": "eng"}],
//    "resource_conditions": [...], "environment_conditions": [...]}
// `effect` is Allow only when exactly "allow" or "Allow"; a non-text
// `action` or `description` counts as absent; a non-array condition list
// as empty; a condition without `value` compares against Null.
//
// Missing or mistyped inputs fail the node (MissingInput naming the input).
// A malformed policy does not: the node denies with the reader's first
// error as `reason` and evaluates nothing, not even the well-formed
// policies, and logs a warning. A policy with no action and no conditions
// is malformed (it would silently apply to nothing); a catch-all is written
// "action": "*".
//
// Events on target kAbacNodeTarget: warn "failed to parse ABAC policy,
// skipping" (error), info "ABAC permission evaluation completed" (action,
// allowed). The node keeps no state between executions.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/node_registry.hpp"
#include "core/value/value.hpp"
#include "enterprise/abac/abac_evaluator.hpp"

namespace quorvel::enterprise {

inline constexpr std::string_view kAbacNodeType = "ABACPermissionEvaluatorNode";
inline constexpr std::string_view kAbacNodeTarget = "quorvel_enterprise::abac::node";

// Adds the node's factory; run after the node library (nodes::register_all).
// A name already registered is left as it is.
void register_abac_node(core::NodeRegistry& registry);

namespace abac {

// The node's policy reader: the policies in order, or the first malformed
// element's InvalidInput (names "policies[]", "policies[].id", "condition",
// "condition.attribute", "condition.operator", "policies[<id>]").
Result<std::vector<AbacPolicy>, core::NodeError> read_policies(const core::Array& policies);

std::unique_ptr<core::NodeFactory> make_abac_node_factory();

}  // namespace abac
}  // namespace quorvel::enterprise
