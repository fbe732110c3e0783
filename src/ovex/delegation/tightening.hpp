// Monotonic tightening of delegations: a child record may hand on only
// what its parent holds. Chain validation runs all three checks on every
// parent/child pair; issuing a sub-delegation runs check_tightening.
//
//   auto ok = check_tightening(caps, constraints, limits, scope, parent);
//   // Err: DelegationConstraintViolation "child max_llm_calls (51) exceeds parent (50)"
//
// The first violation is reported, in this order: capabilities, the
// capability flags (network, filesystem, code execution, delegation, state
// mutation, then reasoning_required, which a child may not drop),
// max_context_tokens, the four resource limits, allowed tools, scope.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <span>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::delegation {

using records::Capability;
using records::ConstraintDimension;
using records::ConstraintDimensions;
using records::DelegationRecord;
using records::DelegationScope;
using records::ResourceLimits;

// The child's grant against its parent record; DelegationConstraintViolation
// with the first violation's text.
Result<void, OvexError> check_tightening(std::span<const Capability> capabilities,
                                         const ConstraintDimensions& constraints, const ResourceLimits& limits,
                                         const DelegationScope& scope, const DelegationRecord& parent);

// An absent set means every dimension: a child may narrow it but never
// widen back to absent. DelegationConstraintViolation naming the parent's
// set, or the child's names the parent lacks, as "{Financial, Temporal}".
Result<void, OvexError> check_dimension_scope_tightening(const std::optional<std::set<ConstraintDimension>>& child,
                                                         const std::optional<std::set<ConstraintDimension>>& parent);

// `candidate` is no wider than `other`: the same domain, operations among
// the other's, and a financial limit no higher (none is unlimited, so a
// candidate without one only fits an unlimited scope).
bool is_subset_of(const DelegationScope& candidate, const DelegationScope& other);

}  // namespace quorvel::ovex::delegation
