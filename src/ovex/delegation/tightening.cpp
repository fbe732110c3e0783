/*
 * Compares what a child delegation asks for with what its parent holds and returns the first
 * excess as an error. check_tightening goes from capabilities through flags, numeric limits and
 * tools to the scope, which is_subset_of decides. The flags and the limits sit in two tables, each
 * read by one loop, so the row order is also the order of reporting.
 * check_dimension_scope_tightening stands apart and is not called by check_tightening, so a caller
 * that needs both has to run both. Equal grants pass, and neither side is modified.
 */
#include "ovex/delegation/tightening.hpp"

#include <algorithm>
#include <string>

#include "common/quote.hpp"

namespace quorvel::ovex::delegation {

namespace {

OvexError tightening_violation(std::string text) {
  return OvexError::DelegationConstraintViolation{std::move(text)};
}

// The names are looked up by the enumerator's numeric value, so their order and number have to
// match ConstraintDimension. The set iterates in ascending order, which keeps the text the same
// for equal sets.
std::string dimension_set_text(const std::set<ConstraintDimension>& set, char open, char close) {
  static constexpr std::string_view kNames[] = {"Financial", "Operational", "Temporal", "DataAccess",
                                                "Communication"};
  std::string out(1, open);
  bool first = true;
  for (ConstraintDimension d : set) {
    if (!first) out += ", ";
    first = false;
    out += kNames[static_cast<std::size_t>(d)];
  }
  out += close;
  return out;
}

template <class T>
bool contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

Result<void, OvexError> check_tightening(std::span<const Capability> capabilities,
                                         const ConstraintDimensions& constraints, const ResourceLimits& limits,
                                         const DelegationScope& scope, const DelegationRecord& parent) {
  // An empty list passes against any parent, since a child may hold fewer capabilities or none.
  for (Capability c : capabilities) {
    if (!contains(parent.capabilities, c)) {
      return Err(tightening_violation("capability " + std::string(records::display_text(c)) +
                                      " not in parent delegation " + parent.delegation_id));
    }
  }
  const ConstraintDimensions& p = parent.constraints;
  // A row fails when its first value is true and its second is false. A new flag needs its own row
  // here, or it goes uncompared.
  const struct {
    bool child, parent;
    std::string_view text;
  } flags[] = {
      {constraints.allow_network, p.allow_network, "child allows network but parent does not"},
      {constraints.allow_filesystem, p.allow_filesystem, "child allows filesystem but parent does not"},
      {constraints.allow_code_execution, p.allow_code_execution, "child allows code execution but parent does not"},
      {constraints.allow_delegation, p.allow_delegation, "child allows delegation but parent does not"},
      {constraints.allow_state_mutation, p.allow_state_mutation, "child allows state mutation but parent does not"},
      // Reasoning runs the other way: a child may not stop requiring it.
      {p.reasoning_required, constraints.reasoning_required,
       "child disables reasoning_required but parent requires it"},
  };
  for (const auto& f : flags) {
    if (f.child && !f.parent) return Err(tightening_violation(std::string(f.text)));
  }
  const ResourceLimits& pl = parent.resource_limits;
  // Limits are compared as plain numbers and 0 has no special meaning: a child's 0 fits under any
  // parent, while a parent's 0 admits only 0.
  const struct {
    std::string_view name;
    std::uint64_t child, parent;
  } bounds[] = {
      {"max_context_tokens", constraints.max_context_tokens, p.max_context_tokens},
      {"max_llm_calls", limits.max_llm_calls, pl.max_llm_calls},
      {"max_tool_calls", limits.max_tool_calls, pl.max_tool_calls},
      {"max_total_tokens", limits.max_total_tokens, pl.max_total_tokens},
      {"max_execution_secs", limits.max_execution_secs, pl.max_execution_secs},
  };
  for (const auto& b : bounds) {
    if (b.child > b.parent) {
      return Err(tightening_violation("child " + std::string(b.name) + " (" + std::to_string(b.child) +
                                      ") exceeds parent (" + std::to_string(b.parent) + ")"));
    }
  }
  // A parent without a list restricts nothing, so the child's list is then not looked at.
  if (p.allowed_tools) {
    // Absent and empty differ: an absent child list means all tools and is refused, while an empty
    // one names no tool and passes the loop below.
    if (!constraints.allowed_tools) {
      std::string text = "child allows all tools but parent restricts to ";
      common::append_quoted_list(text, *p.allowed_tools);
      return Err(tightening_violation(std::move(text)));
    }
    for (const auto& tool : *constraints.allowed_tools) {
      if (!contains(*p.allowed_tools, tool)) {
        return Err(
            tightening_violation("child allowed_tool " + common::quoted(tool) + " not in parent's allowed_tools"));
      }
    }
  }
  if (!is_subset_of(scope, parent.scope)) {
    return Err(tightening_violation("child scope is not a subset of parent scope"));
  }
  return {};
}

// With parent {Financial, Temporal}, a child {Financial} passes, an absent child set is refused,
// and {Financial, DataAccess} is refused with "[DataAccess]" in the text.
Result<void, OvexError> check_dimension_scope_tightening(const std::optional<std::set<ConstraintDimension>>& child,
                                                         const std::optional<std::set<ConstraintDimension>>& parent) {
  if (!parent) return {};
  if (!child) {
    return Err(tightening_violation("child dimension_scope is None (all dimensions) but parent restricts to " +
                                    dimension_set_text(*parent, '{', '}') +
                                    "; sub-delegation cannot widen dimension_scope"));
  }
  // The excess dimensions are gathered before reporting, so the message names them all and not
  // just the first. An empty child set leaves nothing here and passes.
  std::set<ConstraintDimension> extra;
  for (ConstraintDimension d : *child) {
    if (!parent->contains(d)) extra.insert(d);
  }
  if (extra.empty()) return {};
  return Err(tightening_violation("child dimension_scope contains dimensions not in parent: " +
                                  dimension_set_text(extra, '[', ']') +
                                  "; sub-delegation cannot widen dimension_scope"));
}

// The domain must match exactly; no domain counts as part of another.
bool is_subset_of(const DelegationScope& candidate, const DelegationScope& other) {
  if (candidate.domain != other.domain) return false;
  // An empty operations list on the other side is no wildcard: it admits only a candidate that
  // also lists none.
  for (const auto& op : candidate.operations) {
    if (!contains(other.operations, op)) return false;
  }
  // A missing limit is the widest one. Against a limit of 10000, a candidate with 5000 or 10000
  // passes, while 10001 or no limit fails; with no limit on either side it passes.
  if (!candidate.max_financial_cents) return !other.max_financial_cents;
  return !other.max_financial_cents || *other.max_financial_cents >= *candidate.max_financial_cents;
}

}  // namespace quorvel::ovex::delegation
